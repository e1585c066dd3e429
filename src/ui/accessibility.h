#pragma once

// What assistive tools are given beyond Qt's own interfaces: tables whose cells can be
// pressed and whose buttons are in the tree, status lines whose links can be followed, and
// radio buttons that can be pressed as well as toggled.
namespace accessibility {
// Installs the interfaces once; call it before the widgets that use them exist.
void install();
}  // namespace accessibility
