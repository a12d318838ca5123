// The graphics builtin group: colours, shapes and vertex lists, textures, surfaces with pixel
// reading and screen saving, the window and the display, the font queries, text drawing, the
// corner-id switch of shaders and the skeletons. The order of registration has no effect in this
// group; "color" and "colour" forms share one routine.
#pragma once

// The group's families in this library, each a run of the group's order. The shell's
// GraphicsFunctions_Register calls them in turn with the sprite drawing and the shaders' corner-id
// switch, and with its own rows between them: the display timing after Display_InitFunctions,
// "draw_enable_drawevent" before Skeleton_InitFunctions.
void Draw_InitFunctions();  // it also hands path drawing the draw colour, depth and batch
void Surface_InitFunctions();
void Texture_InitFunctions();
void Display_InitFunctions();
void Window_InitFunctions();
void Font_InitFunctions();
void Text_InitFunctions();
void Skeleton_InitFunctions();
