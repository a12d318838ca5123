// The vertex-format and vertex-buffer builtin groups. Scripts compiled against them rely on the
// order and counts of their names.
#pragma once

// The eleven vertex_format_* names ("Shaders.." group).
void VertexFormatFunctions_Register();
// The 23 vertex-buffer names ("Buffers.." group, after the buffer builtins), with the checked
// writers.
void VertexBufferFunctions_Register();
// Installs the checked writers, "vertex_submit" and "vertex_freeze" (checked set), or their
// release-mode forms, which append elements in call order and report nothing; a call that would
// reach outside a buffer does nothing in either form.
void VertexBuilder_SelectWriters(bool checked);
