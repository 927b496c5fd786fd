// The menu bar's commands and the new-zone dialog against a real registry: what each menu
// holds and what its commands do, the name filter, the proposed zone id and creating a zone.
// No simulated devices. Opening dialogs is left to the application test: a top-level window
// needs atoms that only a window manager creates on a bare display.

#include <gtest/gtest.h>

#include "app/corvaliapplication.h"
#include "core/zone.h"
#include "support/loudspeakertestsupport.h"
#include "support/ui/controls.h"
#include "ui/aboutcomponent.h"
#include "ui/componentids.h"
#include "ui/createzonecomponent.h"
#include "ui/maincomponent.h"
#include "ui/uitestsupport.h"

using testsupport::control;
namespace ids = componentIds;

namespace
{
    struct MenuItem
    {
        int id;
        juce::String text;
        bool operator== (const MenuItem& o) const { return id == o.id && text == o.text; }
    };

    std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& item = it.getItem();
            EXPECT_TRUE (item.isEnabled) << item.text;
            EXPECT_FALSE (item.isTicked) << item.text;
            items.push_back ({ item.itemID, item.text });
        }
        return items;
    }

    juce::String typed (const juce::String& text)
    {
        juce::TextEditor editor;
        editor.setInputFilter (&nameInputFilter(), false);
        editor.insertTextAtCaret (text);
        return editor.getText();
    }
}

TEST (Menus, ItemsAndCommands)
{
    uitest::Registry registry;
    MainComponent main;

    EXPECT_EQ (main.getMenuBarNames(), juce::StringArray ({ "File", "Settings", "Help" }));
    const std::vector<MenuItem> file { { 1, "Add zone" }, { 2, "Clear all messages" }, { 3, "Query devices" },
                                       { 4, "Check for updates" }, { 8, "Exit" } };
    EXPECT_EQ (itemsOf (main.getMenuForIndex (0, "File")), file);
    ASSERT_EQ (itemsOf (main.getMenuForIndex (1, "Settings")).size(), 1u);
    EXPECT_EQ (itemsOf (main.getMenuForIndex (1, "Settings"))[0].text, "Audio network");
    for (int index : { 2, 3 })
    {
        const auto help = itemsOf (main.getMenuForIndex (index, {}));
        ASSERT_EQ (help.size(), 1u);
        EXPECT_EQ (help[0].text, "About");
    }

    // "Clear all messages" clears every device's error.
    std::vector<std::shared_ptr<Loudspeaker>> devices;
    for (auto mac : { "02:00:00:00:42:01", "02:00:00:00:42:02" })
    {
        std::shared_ptr<Loudspeaker> d (testsupport::quietLoudspeaker ({}, mac));
        d->addError (Severity::error, "test failure");
        registry.manager.addDevice (d);
        devices.push_back (d);
    }
    ASSERT_EQ (registry.manager.getDevices().size(), 2u);

    const auto fileCommand = [&] (const juce::String& text)
    {
        for (auto& item : file)
            if (item.text == text)
                return item.id;
        return 0;
    };

    main.menuItemSelected (fileCommand ("Clear all messages"), 0);
    for (auto& d : devices)
        EXPECT_EQ (d->getStatus().errorSeverity, Severity::none);

    // "Query devices" starts a scan; the same id in another menu does nothing.
    registry.manager.state = DeviceManager::found;
    main.menuItemSelected (fileCommand ("Query devices"), 1);
    main.menuItemSelected (fileCommand ("Query devices"), 2);
    EXPECT_EQ (registry.manager.getState(), DeviceManager::found);
    main.menuItemSelected (fileCommand ("Query devices"), 0);
    EXPECT_EQ (registry.manager.getState(), DeviceManager::scanning);
    registry.manager.stopTimer();

    // The hidden registry commands answer to their ids in the File menu only.
    main.menuItemSelected (CommandId::clearRegistry, 1);
    EXPECT_EQ (registry.manager.getDevices().size(), 2u);
    main.menuItemSelected (CommandId::clearRegistry, 0);
    EXPECT_EQ (registry.manager.getDevices().size(), 0u);
}

TEST (CreateZone, NameFilter)
{
    struct Case { const char* typed; const char* kept; };
    const Case cases[] = {
        { "Hall-1.B x", "Hall-1.B x" },
        { "ElevenChars", "ElevenChar" },     // ten at most
        { "a_b", "ab" },                      // no underscore
        { "Caf\xc3\xa9", "Caf" },             // no letter with a diacritic
        { "Zone/..\\x", "Zone..x" },          // no path characters
    };

    for (auto& c : cases)
        EXPECT_EQ (typed (juce::String::fromUTF8 (c.typed)), c.kept) << c.typed;
}

TEST (CreateZone, ProposedIdCreateAndRefusal)
{
    struct Case { std::vector<int> ids; int proposed; };
    const Case cases[] = {
        { {}, 49153 },
        { { 5, 49152 }, 49153 },
        { { 49155, 50000 }, 50001 },
        { { 64999 }, 64999 },   // the slider's range stops it
    };

    for (auto& c : cases)
    {
        uitest::Registry registry;
        for (auto id : c.ids)
            ASSERT_NE (registry.manager.createZone ("Z" + juce::String (id), id), nullptr);

        CreateZoneComponent dialog;
        EXPECT_EQ ((int) control<juce::Slider> (dialog, ids::createZone::id).getValue(), c.proposed) << juce::String (c.ids.size()) << " zones";
    }

    // "Create" with the defaults makes "New zone" with the proposed id.
    uitest::Registry registry;
    ASSERT_NE (registry.manager.createZone ("Lobby", 49160), nullptr);
    {
        CreateZoneComponent dialog;
        EXPECT_EQ (control<juce::TextEditor> (dialog, ids::createZone::name).getText(), "New zone");
        dialog.buttonClicked (&control<juce::TextButton> (dialog, ids::createZone::create));
    }
    auto* created = registry.manager.getZone (49161);
    ASSERT_NE (created, nullptr);
    EXPECT_EQ (created->getName(), "New zone");

    // An id in use creates nothing, and the next proposal moves on. (The dialog's message box
    // with the reason is a top-level window, which this display cannot take.)
    EXPECT_EQ (registry.manager.createZone ("Clash", 49160), nullptr);
    EXPECT_EQ (registry.manager.getZone (49160)->getName(), "Lobby");
    CreateZoneComponent next;
    EXPECT_EQ ((int) control<juce::Slider> (next, ids::createZone::id).getValue(), 49162);
}

// The About dialog draws its product-page link over the notice's row, so the notice must end
// left of the link. The notice's own pixels, drawn without the link, show where it ends.
TEST (About, NoticeEndsLeftOfTheLink)
{
    AboutComponent about;
    about.setSize (600, 600); // as the dialog gives it
    EXPECT_TRUE (control<juce::Label> (about, ids::about::notice).getText().isNotEmpty());
    EXPECT_EQ (control<juce::Label> (about, ids::about::notice).getBounds(), juce::Rectangle<int> (0, 104, 600, 24));
    EXPECT_EQ (control<juce::HyperlinkButton> (about, ids::about::link).getBounds(), juce::Rectangle<int> (200, 104, 300, 24));

    control<juce::HyperlinkButton> (about, ids::about::link).setVisible (false);
    const auto image = about.createComponentSnapshot (about.getLocalBounds());
    const juce::Colour background (0xff323e44);

    int left = image.getWidth(), right = -1;
    const auto row = control<juce::Label> (about, ids::about::notice).getBounds();
    for (int y = row.getY(); y < row.getBottom(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }

    ASSERT_GE (right, 0) << "the notice is not drawn";
    EXPECT_LT (left, 10);
    // Room to spare: text widths differ between fonts.
    EXPECT_LT (right, control<juce::HyperlinkButton> (about, ids::about::link).getX() - 20);
}

// The About dialog shows the version the application reports and logs at start-up, which the
// build writes in one place.
TEST (About, ShowsTheApplicationsVersion)
{
    CorvaliApplication app; // JUCE allows one without running it
    AboutComponent about;
    EXPECT_EQ (control<juce::Label> (about, ids::about::version).getText(), "App version: " + app.getApplicationVersion());
    EXPECT_EQ (control<juce::Label> (about, ids::about::version).getText(), "App version: 1.0.25");
    EXPECT_EQ (control<juce::Label> (about, ids::about::build).getText(), juce::String ("Build version: ") + AboutComponent::buildIdentifier);
}
