#pragma once

#include <QtGlobal>

// No widget here draws with OpenGL, yet Qt's xcb platform loads the GLX driver (Mesa's LLVM
// among it) with the first window unless told otherwise. Made before the application
// object; a choice the user made stands. drop(), once the first window is shown, leaves
// programs started from here (a browser for a link) to choose for themselves.
class NoOpenGL {
public:
    NoOpenGL() : chosen(qEnvironmentVariableIsSet(variable))
    {
        if (!chosen) qputenv(variable, "none");
    }
    void drop()
    {
        if (!chosen) qunsetenv(variable);
        chosen = true;
    }

private:
    static constexpr const char *variable = "QT_XCB_GL_INTEGRATION";
    bool chosen;
};
