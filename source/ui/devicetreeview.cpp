#include "ui/devicetreeview.h"

DeviceTreeView::DeviceTreeView() = default;

DeviceTreeView::~DeviceTreeView()
{
    // The nodes' deselection hooks reach for this view's set: let them go first.
    setRootItem (nullptr);
}
