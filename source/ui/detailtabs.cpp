/*
 * Lists the detail tabs in display order, each a caption and a factory that builds that tab's
 * component on the shared tree selection. The list is a function-local static, built once on the
 * first call and returned by reference afterwards.
 */
#include "ui/acousticsettingscomponent.h"
#include "ui/devicetab.h"
#include "ui/deviceinfocomponent.h"
#include "ui/eventscomponent.h"
#include "ui/inputscomponent.h"
#include "ui/networksettingscomponent.h"

namespace
{
    template <typename Tab>
    std::unique_ptr<DeviceTab> makeTab (DeviceTreeView::Selection& selection)
    {
        return std::make_unique<Tab> (selection);
    }
}

const std::vector<DetailTabEntry>& detailTabs()
{
    static const std::vector<DetailTabEntry> tabs {
        { "Input",     makeTab<InputsComponent> },
        { "Acoustics", makeTab<AcousticSettingsComponent> },
        { "Info",      makeTab<DeviceInfoComponent> },
        { "Events",    makeTab<EventsComponent> },
        { "Network",   makeTab<NetworkSettingsComponent> },
    };

    return tabs;
}
