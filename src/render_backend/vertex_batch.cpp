#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"

// The vertex batch itself comes with draw submission; until then there is never anything queued,
// and a flush only hands the changed render states on.
void GR_D3D_FlushVerts() { g_RenderStateManager.Flush(); }
