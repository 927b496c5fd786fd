// The ids the window scripts (tools/netns/e2e_*.sh) find controls by, against the list of ids
// (ui/componentids.h) and the main window as the application builds it: a renamed or lost id
// fails here, in every build, rather than only in the end-to-end runs, which need root.

#include <gtest/gtest.h>

#include "support/simulator.h"
#include "support/testaddress.h"
#include "support/ui/controls.h"
#include "support/ui/xerrors.h"
#include "ui/componentboundsreport.h"
#include "ui/componentids.h"
#include "ui/devicetreeview.h"
#include "ui/mainwindow.h"
#include "ui/showupdatedetailscomponent.h"
#include "ui/uitestsupport.h"
#include "ui/windowwrapper.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

using testsupport::control;
using testsupport::deviceAddress;
using testsupport::pumpUntil;
namespace ids = componentIds;

namespace
{
    // A script line without its messages: quoted text with a blank in it ("the tree shows
    // both ...") looks nothing up. The command substitutions of the line follow it, as those in
    // quotes ("$(text_of network/ip)") look controls up.
    std::string withoutMessages (const std::string& line)
    {
        std::string out;
        for (size_t at = 0; at < line.size();)
        {
            const auto open = line.find ('"', at);
            const auto close = open == std::string::npos ? std::string::npos : line.find ('"', open + 1);
            if (close == std::string::npos)
            {
                out += line.substr (at);
                break;
            }
            const auto quoted = line.substr (open, close + 1 - open);
            out += line.substr (at, open - at) + (quoted.find (' ') == std::string::npos ? quoted : "\"\"");
            at = close + 1;
        }

        static const std::regex substitution (R"(\$\(([^()]*)\))");
        for (std::sregex_iterator m (line.begin(), line.end(), substitution), end; m != end; ++m)
            out += "; " + (*m)[1].str();
        return out;
    }

    // Every id the scripts pass to the helpers that look controls up (click, click_then,
    // wait_for, shows, text_of, ...), as a pattern: a shell variable or a MAC address in it
    // stands for any one part of an id (a device's MAC, as the simulated devices differ).
    std::map<std::string, std::string> scriptIds()
    {
        const std::regex call (R"re((?:^|[\s;({|&!])(?:click|click_then|wait_for|wait_for_control|control_at|bounds_of|text_of|shows|enabled)\s+"?([A-Za-z][^\s");|]*)"?)re");
        const std::regex variableOrMac (R"(\$\{?[A-Za-z_]+\}?|[0-9a-f]{2}(?::[0-9a-f]{2}){5})");

        std::map<std::string, std::string> found; // pattern -> where it was seen
        for (auto& script : juce::File (CORVALI_SOURCE_DIR "/tools/netns").findChildFiles (juce::File::findFiles, false, "e2e_*.sh"))
        {
            int lineNumber = 0;
            juce::StringArray lines;
            lines.addLines (script.loadFileAsString());
            for (auto& line : lines)
            {
                ++lineNumber;
                const auto text = withoutMessages (line.toStdString());
                if (line.trimStart().startsWith ("#"))
                    continue;
                for (std::sregex_iterator m (text.begin(), text.end(), call), end; m != end; ++m)
                {
                    auto id = std::regex_replace ((*m)[1].str(), variableOrMac, "@");
                    found.emplace (id, script.getFileName().toStdString() + ":" + std::to_string (lineNumber));
                }
            }
        }
        return found;
    }

    // Whether the pattern (with @ for any one part of an id) covers the id.
    bool matches (const std::string& pattern, const std::string& id)
    {
        std::string rx;
        for (char c : pattern)
            rx += c == '@' ? std::string ("[^/]+") : (std::isalnum ((unsigned char) c) ? std::string (1, c) : "\\" + std::string (1, c));
        return std::regex_match (id, std::regex (rx));
    }

    // Whether the list of ids has one that covers the id (or the pattern, with its @).
    bool listed (const std::string& id)
    {
        static const auto everyId = ids::everyId ("@");
        return std::any_of (everyId.begin(), everyId.end(), [&] (auto& known) { return matches (known.toStdString(), id); });
    }

    // The ids the application's report lists now, as the scripts read them.
    void collect (const ComponentBoundsReport& report, std::set<std::string>& seen)
    {
        juce::StringArray lines;
        lines.addLines (report.describe());
        for (auto& l : lines)
            if (l.isNotEmpty())
                seen.insert (l.upToFirstOccurrenceOf ("\t", false, false).toStdString());
    }
}

// The scripts cannot include the list; they must not use an id it lacks.
TEST (WindowIds, EveryIdTheWindowScriptsUseIsListed)
{
    const auto patterns = scriptIds();
    ASSERT_GE (patterns.size(), 10u) << "the scripts were not read";
    for (auto& [pattern, where] : patterns)
        EXPECT_TRUE (listed (pattern)) << where << " uses the id " << pattern << ", which ui/componentids.h does not list";
}

TEST (WindowIds, EveryIdTheWindowScriptsUseIsInTheWindow)
{
    testsupport::ignoreXErrors();

    const auto patterns = scriptIds();
    ASSERT_GE (patterns.size(), 10u) << "the scripts were not read";

    testsupport::Simulator sim ({ "ip=" + deviceAddress (1) + ",zone=5,zonename=Hall,name=Left",
                                  "ip=" + deviceAddress (2) + ",zone=5,zonename=Hall,name=Right" });
    ASSERT_TRUE (sim.ready()) << sim.startError();
    sim.clearLog();

    uitest::Registry registry;
    ComponentBoundsReport report (testsupport::testHome().getChildFile ("controls.txt"));
    std::set<std::string> seen;

    {
        // No interface is stored: the window first asks for one, as in e2e_gui.sh.
        MainWindow window ("Corvali Manager");
        ASSERT_TRUE (pumpUntil ([&] { return testsupport::findOnDesktop (ids::continueButton) != nullptr; }, 5000));
        collect (report, seen);

        // The interface box's list of addresses (one more, for a machine with loopback alone).
        auto& interfaces = testsupport::desktopControl<juce::ComboBox> (ids::interfaceBox);
        interfaces.addItem ("192.0.2.1", 1000);
        interfaces.showPopup();
        ASSERT_TRUE (pumpUntil ([&] { return report.describe().contains (ids::menuItem (0) + "\t"); }, 5000)) << report.describe();
        collect (report, seen);
        juce::PopupMenu::dismissAllActiveMenus();
        closeAllHelperWindows();

        // The devices in their zone, one selected: the detail tabs, each shown in turn.
        ASSERT_TRUE (registry.discover ({ deviceAddress (1), deviceAddress (2) }, { "Left", "Right" }));
        auto& content = *window.getContentComponent();
        const auto firstRow = ids::row::id (registry.manager.getDevices().front()->getSettings().mac) + "\t";
        ASSERT_TRUE (pumpUntil ([&] { return report.describe().contains (firstRow); }, 5000)) << report.describe();
        collect (report, seen);

        auto& tree = control<DeviceTreeView> (content, ids::tree);
        tree.selectedDevices.selectOnly (registry.manager.getDevices().front());
        auto& tabs = control<juce::TabbedComponent> (content, ids::tabs);
        ASSERT_TRUE (pumpUntil ([&] { return tabs.isShowing(); }, 5000));
        for (int t = 0; t < tabs.getNumTabs(); ++t)
        {
            tabs.setCurrentTabIndex (t);
            testsupport::flushMessages();
            collect (report, seen);
        }
    }

    // The Update button's call-out, which opens only for a device offered new firmware.
    ShowUpdateDetailsComponent details ("1.3.0", "notes");
    details.addToDesktop (0);
    details.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return details.isShowing(); }, 5000));
    collect (report, seen);
    details.removeFromDesktop();

    for (auto& [pattern, where] : patterns)
    {
        const bool found = std::any_of (seen.begin(), seen.end(), [&p = pattern] (auto& id) { return matches (p, id); });
        EXPECT_TRUE (found) << where << " uses the id " << pattern << ", which the window does not have";
    }

    // The list is whole: an id set elsewhere would pass no check of the scripts' ids.
    for (auto& id : seen)
        EXPECT_TRUE (listed (id)) << "the window has the id " << id << ", which ui/componentids.h does not list";
}
