/*
 * Defines the shared objects for adapter, application surface and draw settings.
 */
#include "zarnith/graphics/display_info.h"

SAdapterInfo g_AdapterInfo;
SApplicationSurface g_ApplicationSurface;
SDrawSettings g_DrawSettings;
