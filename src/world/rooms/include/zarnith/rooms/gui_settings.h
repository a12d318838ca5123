// The GUI layer's size settings. The room drawing turns them into the GUI transform each frame;
// the display builtins set them and read the transform back.
#pragma once

// The offset value that means none was given: the drawing centres the GUI.
constexpr double kGUINoOffset = 2147483648.0;

struct SGUISettings {
    int width = -1;                     // GUI width; negative: follow the application surface
    int height = -1;                    // GUI height; negative: follow the application surface
    bool maximise = false;              // scale the GUI to fill the window
    float xScale = 1.0f;                // scale while maximised
    float yScale = 1.0f;
    double xOffset = kGUINoOffset;      // offset while maximised
    double yOffset = kGUINoOffset;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // window point -> GUI point
    bool drawnSinceReset = false;       // the room drawing ran since the rooms were last freed
};
extern SGUISettings g_GUISettings;

// x' = x * m[0] + y * m[4] + m[12], y' = x * m[1] + y * m[5] + m[13], in floats.
void GUI_TransformPoint(float x, float y, float* outX, float* outY);
