// The camera builtins and the view builtins over the current room's views.
#pragma once

// Registers both groups, cameras first; the view functions share the view variables' accessors.
void Camera_InitFunctions();
