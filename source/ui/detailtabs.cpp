#include "ui/acousticsettingscomponent.h"
#include "ui/devicetab.h"
#include "ui/inputscomponent.h"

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
        { "Input", makeTab<InputsComponent> },
        { "Acoustics", makeTab<AcousticSettingsComponent> },
    };

    return tabs;
}
