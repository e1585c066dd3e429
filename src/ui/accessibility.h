#pragma once

// What assistive tools are given beyond Qt's own interfaces: tables whose cells can be
// pressed and whose buttons are in the tree, and status lines whose links can be followed.
namespace accessibility {
// Installs the interfaces once; call it before the widgets that use them exist.
void install();
}  // namespace accessibility
