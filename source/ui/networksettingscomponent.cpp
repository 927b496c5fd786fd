/*
 * Lays out ten captioned rows of controls for a device's network settings, with an apply button
 * and a message label below them. update pulls the shown device's settings into every field the
 * user has not touched. Edits land in editedFields, either through the listener callbacks or by
 * comparing a field with followedTexts, the text the tab last wrote into it. comboBoxChanged
 * switches the address editors with the mode and copies a picked zone's id into the port field.
 * applyAndBoot validates through checkSettings, then for each selected device sends the settings,
 * assigns the zone and reboots, collecting one report line per refusal.
 */
#include "ui/networksettingscomponent.h"

#include "core/devicemanager.h"
#include "core/globals.h"
#include "core/zone.h"
#include "ui/actionreport.h"
#include "ui/componentids.h"
#include "ui/findzone.h"
#include "ui/labels.h"
#include "ui/palette.h"

namespace
{
    using labels::makeLabel;

    // Captions at the left, controls to their right, one row every 32 pixels.
    constexpr int margin = 8, rowHeight = 24, rowPitch = 32, childWidth = 150, controlX = 150;
    // The message box starts at rowY (11) = 360 and is 9 × 24 = 216 pixels tall, so it ends at 576
    // inside the 600-pixel tab.
    constexpr int width = 500, height = 600, messageWidth = 480, messageRows = 9;
    constexpr juce::juce_wchar passwordCharacter = 0x25cf;
    constexpr int lastHost = 254; // .255 is the broadcast address

    // Row 2, the IP address, lies at 8 + 2 × 32 = 72; the caption and the control of a row share
    // this y.
    constexpr int rowY (int row) { return margin + row * rowPitch; }

    // A read-only editor shows no caret; every editor sits in the control column of its row.
    std::unique_ptr<juce::TextEditor> makeEditor (int row, bool editable)
    {
        auto editor = std::make_unique<juce::TextEditor> ("new text editor");
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (! editable);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (editable);
        editor->setPopupMenuEnabled (true);
        editor->setText ({});
        editor->setBounds (controlX, rowY (row), childWidth, rowHeight);
        return editor;
    }

    // The listener is registered here, so every combo reports picks from its creation on.
    std::unique_ptr<juce::ComboBox> makeCombo (int row, juce::ComboBox::Listener* listener)
    {
        auto combo = std::make_unique<juce::ComboBox> ("new combo box");
        combo->setEditableText (false);
        combo->setJustificationType (juce::Justification::centredLeft);
        combo->setTextWhenNothingSelected ({});
        combo->setTextWhenNoChoicesAvailable ("(no choices)");
        combo->addListener (listener);
        combo->setBounds (controlX, rowY (row), childWidth, rowHeight);
        return combo;
    }

    // The four octets of a dotted IPv4 address, each 0-255 written with one to three digits.
    bool parseIpv4 (const juce::String& text, int (&octets)[4])
    {
        juce::StringArray parts;
        parts.addTokens (text, ".", {});
        // There must be exactly four dot-separated parts: "10.0.0" yields three and is rejected.
        if (parts.size() != 4)
            return false;

        for (int n = 0; n < 4; ++n)
        {
            const auto& part = parts[n];
            // The digit-only and three-character rules reject "-1", " 1" and "0010"; values 256 to
            // 999 pass here and fail just below.
            if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789"))
                return false;
            octets[n] = part.getIntValue();
            if (octets[n] > 255)
                return false;
        }

        return true;
    }
}

NetworkSettingsComponent::NetworkSettingsComponent (DeviceTreeView::Selection& s) : DeviceTab (s)
{
    static const char* const captionTexts[] = {
        "Mode", "Zone", "IP Address", "subnet mask\n", "gateway", "multicast IP", "multicast port",
        "host name", "User", "Password"
    };

    // Caption row n lines up with the control made for row n below.
    for (int row = 0; row < (int) std::size (captionTexts); ++row)
    {
        captions.push_back (makeLabel (captionTexts[row], { margin, rowY (row), childWidth, rowHeight }));
        addAndMakeVisible (captions.back().get());
    }

    modeCombo = makeCombo (0, this);
    // The ids are non-zero because a ComboBox id of 0 means nothing is selected, which
    // checkSettings rejects.
    modeCombo->addItem ("auto", autoMode);
    modeCombo->addItem ("static", staticMode);
    modeCombo->setComponentID (componentIds::network::mode);
    addAndMakeVisible (modeCombo.get());

    zoneCombo = makeCombo (1, this);
    zoneCombo->setComponentID (componentIds::network::zone);
    addAndMakeVisible (zoneCombo.get());

    ipEditor       = makeEditor (2, true);
    maskEditor     = makeEditor (3, true);
    gatewayEditor  = makeEditor (4, true);
    // The multicast fields are never typed into: they follow the device, and the port also takes
    // the id of a chosen zone.
    volIpEditor    = makeEditor (5, false);
    volPortEditor  = makeEditor (6, false);
    hostNameEditor = makeEditor (7, true);
    userEditor     = makeEditor (8, true);
    passwordEditor = makeEditor (9, true);
    passwordEditor->setPasswordCharacter (passwordCharacter);
    ipEditor->setComponentID (componentIds::network::ip);
    maskEditor->setComponentID (componentIds::network::mask);
    gatewayEditor->setComponentID (componentIds::network::gateway);
    volPortEditor->setComponentID (componentIds::network::volPort);
    hostNameEditor->setComponentID (componentIds::network::hostName);
    userEditor->setComponentID (componentIds::network::user);
    passwordEditor->setComponentID (componentIds::network::password);

    // Every editor reports typing, so any field the user touches stops following the device.
    for (auto* e : { ipEditor.get(), maskEditor.get(), gatewayEditor.get(), volIpEditor.get(), volPortEditor.get(),
                     hostNameEditor.get(), userEditor.get(), passwordEditor.get() })
    {
        e->addListener (this);
        addAndMakeVisible (e);
    }

    applyButton = std::make_unique<juce::TextButton> ("new button");
    applyButton->setButtonText ("Apply and boot");
    applyButton->setComponentID (componentIds::network::apply);
    applyButton->addListener (this);
    addAndMakeVisible (applyButton.get());
    applyButton->setBounds (controlX, rowY (10), childWidth, rowHeight);

    // Why nothing was sent, or what a device did not take, under the button.
    messageLabel = makeLabel ({}, { margin, rowY (11), messageWidth, messageRows * rowHeight });
    messageLabel->setJustificationType (juce::Justification::topLeft);
    messageLabel->setColour (juce::Label::textColourId, palette::refusalText);
    messageLabel->setComponentID (componentIds::network::message);
    addAndMakeVisible (messageLabel.get());

    setSize (width, height);

    // Disabled as well as read-only: these two only display values.
    volIpEditor->setEnabled (false);
    volPortEditor->setEnabled (false);
}

NetworkSettingsComponent::~NetworkSettingsComponent() = default;

void NetworkSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::panelBackground);
}

// Only a static mode lets the user type addresses; in auto mode applyAndBoot sends placeholder
// addresses instead of these fields.
void NetworkSettingsComponent::enableAddressEditors (bool enabled)
{
    ipEditor->setEnabled (enabled);
    maskEditor->setEnabled (enabled);
    gatewayEditor->setEnabled (enabled);
}

void NetworkSettingsComponent::follow (juce::TextEditor& field, const juce::String& value)
{
    if (const auto last = followedTexts.find (&field); last != followedTexts.end() && field.getText() != last->second)
        editedFields.insert (&field);

    if (isEdited (field))
        return;

    if (field.getText() != value)
        field.setText (value, juce::dontSendNotification);

    // Remembered even when equal, so the next call can tell typing apart from the tab's own
    // writes.
    followedTexts[&field] = value;
}

void NetworkSettingsComponent::update()
{
    const auto device = getShownDevice();
    // With no shown device every field keeps its text.
    if (device == nullptr)
        return;

    // A destroyed followed device locks to null and so also counts as a change of device.
    if (followedDevice.lock() != device)
    {
        // What the user typed and what the tab said were meant for the device shown before.
        followedDevice = device;
        editedFields.clear();
        followedTexts.clear();
        followedModeId = 0;
        zoneCombo->setSelectedId (0, juce::dontSendNotification);
        messageLabel->setText ({}, juce::dontSendNotification);
    }

    const auto settings = device->getSettings();
    const auto credentials = device->getCredentials();

    // The same check follow does for editors: a selection other than the one the tab last made is
    // the user's.
    if (followedModeId != 0 && modeCombo->getSelectedId() != followedModeId)
        editedFields.insert (modeCombo.get());

    // An ipMode other than auto or static leaves the box and the editors' enabled state as they
    // were.
    if (! isEdited (*modeCombo))
    {
        if (settings.ipMode == "auto")
        {
            enableAddressEditors (false);
            modeCombo->setSelectedId (autoMode, juce::dontSendNotification);
            followedModeId = autoMode;
        }
        else if (settings.ipMode == "static")
        {
            enableAddressEditors (true);
            modeCombo->setSelectedId (staticMode, juce::dontSendNotification);
            followedModeId = staticMode;
        }
    }

    follow (*ipEditor, settings.ip);
    follow (*gatewayEditor, settings.gateway);
    follow (*maskEditor, settings.mask);
    follow (*volIpEditor, settings.volIp);
    follow (*volPortEditor, settings.volPort);
    follow (*hostNameEditor, settings.name);
    follow (*userEditor, credentials.user);
    follow (*passwordEditor, credentials.password);

    // The zone list is rebuilt on every update, since zones may have been added or renamed
    // meanwhile.
    updateZoneChoices();
}

void NetworkSettingsComponent::updateZoneChoices()
{
    juce::StringArray names;
    juce::Array<int> zoneIds;

    if (deviceManager != nullptr)
        for (auto* zone : deviceManager->getZones())
            if (zone->getName().isNotEmpty() && zone->getId() != 0)
            {
                names.add (zone->getName());
                zoneIds.add (zone->getId());
            }

    // Comparing text and id item by item lets an unchanged registry leave the combo and its
    // selection untouched.
    bool same = names.size() == zoneCombo->getNumItems();
    for (int n = 0; same && n < names.size(); ++n)
        same = zoneCombo->getItemText (n) == names[n] && zoneCombo->getItemId (n) == zoneIds[n];

    if (same)
        return;

    // The zone the user chose stays chosen while the registry still has it.
    const auto chosen = zoneCombo->getSelectedId();
    zoneCombo->clear (juce::dontSendNotification);
    for (int n = 0; n < names.size(); ++n)
        zoneCombo->addItem (names[n], zoneIds[n]);

    if (chosen != 0 && zoneIds.contains (chosen))
        zoneCombo->setSelectedId (chosen, juce::dontSendNotification);
}

void NetworkSettingsComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    // Only the user's typing notifies: the tab sets its texts without notification.
    editedFields.insert (&editor);
}

void NetworkSettingsComponent::comboBoxChanged (juce::ComboBox* comboBox)
{
    // Only the user's choice notifies: the tab selects without notification.
    editedFields.insert (comboBox);

    if (comboBox == modeCombo.get())
    {
        if (modeCombo->getSelectedId() == autoMode)
        {
            // Auto mode shows the address the device has now; recording it as followed keeps it
            // from counting as typing.
            if (const auto device = getShownDevice())
            {
                ipEditor->setText (device->getIp(), juce::dontSendNotification);
                followedTexts[ipEditor.get()] = device->getIp();
            }
            enableAddressEditors (false);
        }
        else if (modeCombo->getSelectedId() == staticMode)
        {
            enableAddressEditors (true);
        }
    }
    else if (comboBox == zoneCombo.get())
    {
        // The zone id goes out as the zone volume port.
        if (auto* zone = findZone (zoneCombo->getSelectedId()))
        {
            volPortEditor->setText (juce::String (zone->getId()), juce::dontSendNotification);
            // The port is marked edited so the next update does not put the device's port back.
            editedFields.insert (volPortEditor.get());
        }
    }
}

juce::String NetworkSettingsComponent::checkSettings (int modeId, const juce::String& ip, const juce::String& mask,
                                                      const juce::String& gateway, int deviceCount)
{
    // Id 0, meaning nothing was picked, ends here.
    if (modeId != autoMode && modeId != staticMode)
        return "Choose a mode (auto or static) first.";

    // Auto mode needs no addresses: applyAndBoot sends fixed ones instead of the fields.
    if (modeId == autoMode)
        return {};

    // Mask and gateway are checked for form only, so both share one scratch array.
    int address[4], octets[4];
    if (! parseIpv4 (ip, address))
        return "The IP address must be four numbers 0-255 separated by dots.";
    if (! parseIpv4 (mask, octets))
        return "The subnet mask must be four numbers 0-255 separated by dots.";
    if (! parseIpv4 (gateway, octets))
        return "The gateway must be four numbers 0-255 separated by dots.";

    // Devices take consecutive last octets: from .250, five devices need .250 to .254 and pass,
    // but six would need .255 and fail. A count of 0 is checked as 1.
    if (address[3] + juce::jmax (deviceCount, 1) - 1 > lastHost)
        return "Not enough addresses for " + juce::String (deviceCount) + " devices from ."
               + juce::String (address[3]) + ": the last must stay below .255.";

    return {};
}

void NetworkSettingsComponent::buttonClicked (juce::Button* button)
{
    if (button == applyButton.get())
        applyAndBoot();
}

void NetworkSettingsComponent::applyAndBoot()
{
    const auto devices = getSelectedDevices();
    const auto modeId = modeCombo->getSelectedId();
    // The combo's text, "auto" or "static", goes out as the mode.
    const auto mode = modeCombo->getText();
    const auto ip = ipEditor->getText().trim();
    const auto mask = maskEditor->getText().trim();
    const auto gateway = gatewayEditor->getText().trim();
    const auto hostName = hostNameEditor->getText();

    // A bad address followed by the reboot would leave the devices unreachable: nothing is
    // sent unless every device gets a sound one.
    const auto problem = checkSettings (modeId, ip, mask, gateway, (int) devices.size());
    // Set even when empty, so a message from the last click does not linger.
    messageLabel->setText (problem, juce::dontSendNotification);
    // An empty selection passes the check as if it were one device, but nothing is sent.
    if (problem.isNotEmpty() || devices.empty())
        return;

    const auto prefix = ip.upToLastOccurrenceOf (".", true, false);
    const auto start = ip.fromLastOccurrenceOf (".", false, false).getIntValue();
    const auto volIp = volIpEditor->getText();
    // An empty port field reads as 0.
    const auto volPort = volPortEditor->getText().getIntValue();
    const auto user = userEditor->getText();
    const auto password = passwordEditor->getText();
    const auto zoneId = zoneCombo->getSelectedId(); // 0: no zone chosen

    const auto shown = getShownDevice();
    bool shownTookIt = false;
    juce::StringArray failures;
    int numbered = 0;

    for (auto& device : devices)
    {
        // numbered advances on every static send, failed or not, so each device keeps the address
        // of its place in the selection.
        const bool sent = modeId == autoMode
            ? device->setNetworkSettings (mode, hostName, "0.0.0.0", "255.255.255.0", "0.0.0.0", volIp, volPort, user, password)
            : device->setNetworkSettings (mode, hostName, prefix + juce::String (start + numbered++), mask, gateway,
                                          volIp, volPort, user, password);

        if (! sent)
        {
            failures.add (actionReport::line (*device, Loudspeaker::ActionFailure::networkSettings));

            // A device that is not online would refuse the zone and the reboot as well: the
            // click has been reported once for it.
            if (device->getStatus().connectionStatus != ConnectionStatus::online)
                continue;
        }

        // Looked up for every device: the registry may have changed while the requests waited.
        bool zoneTaken = true;
        // With no zone chosen, or with the zone gone, zoneTaken stays true and nothing is
        // reported.
        if (zoneId != 0)
            if (auto* zone = findZone (zoneId))
                zoneTaken = zone->assignLoudspeaker (device);

        if (! zoneTaken)
            failures.add (actionReport::line (*device, Loudspeaker::ActionFailure::zone));

        // The reboot is still requested when an online device refused the settings or the zone.
        if (! device->rebootDevice())
            failures.add (actionReport::line (*device, Loudspeaker::ActionFailure::boot));

        // A refused reboot does not stop the shown device's fields from following again.
        shownTookIt = shownTookIt || (sent && zoneTaken && device == shown);
    }

    // Replaces the empty check result; with no failures the label ends up empty.
    messageLabel->setText (failures.joinIntoString ("\n"), juce::dontSendNotification);

    // Taken: the fields follow the device again, which reports the settings it boots with, and
    // the zone chosen has been assigned. Otherwise they keep what the user typed, to try again.
    if (shownTookIt)
    {
        editedFields.clear();
        followedTexts.clear();
        followedModeId = 0;
        zoneCombo->setSelectedId (0, juce::dontSendNotification);
        // Rereads every field from the device now that nothing counts as edited.
        update();
    }
}
