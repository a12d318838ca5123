/*
 * Turns script calls to buffer_* into work on IBuffer objects: arguments are read from args, an
 * index is looked up through BufferManager_Get, and the byte work is left to the object found.
 * Routines with a failure answer put it in result before their first check, so an early return
 * already carries it. New buffers are created by the manager, filled first and then inserted, or
 * built around compressed memory, and the script receives the index. The vertex routines get their
 * source through the access table from Buffer_GetVertexAccess, which can be absent.
 * Buffer_InitFunctions sets up the manager's locks and then registers everything, including the
 * routines of buffer_async.h.
 */
#include "zarnith/builtins/files/buffer_builtins.h"

#include <cstdint>

#include "buffer_async.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

// The buffer named by argument i; raises "Illegal Buffer Index %d" when there is none.
IBuffer* BufferArg(int argc, RValue* args, int i) {
    std::int32_t index = ArgInt(argc, args, i);
    IBuffer* buffer = BufferManager_Get(index);
    // Error_Raise is followed by a normal return here, so a caller has to test for null and leave
    // at once, with result as it stands at that moment.
    if (!buffer) Error_Raise("Illegal Buffer Index %d", index);
    return buffer;
}

// The three queries take any value and answer as for a missing buffer when it cannot be an index.
IBuffer* QueryBuffer(int argc, RValue* args) {
    // Tested before args[0] is touched, since a call without arguments has no first value to
    // inspect.
    if (argc < 1) return nullptr;
    // Only kinds that ArgInt can sensibly turn into an index reach the table. Anything else, such
    // as an array, ends in the default branch and gives null without raising, so buffer_exists can
    // answer false for it.
    switch (RValue_Kind(args[0])) {
        case eRValueKind_number:
        case eRValueKind_string:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool:
        case eRValueKind_ref: return BufferManager_Get(ArgInt(argc, args, 0));
        default: return nullptr;
    }
}

// An empty grow buffer that a file or a text was read into: its index once something arrived;
// otherwise it is deleted and the answer is -1.
int KeepIfFilled(IBuffer* buffer, bool filled) {
    // Ownership is settled here: a filled buffer passes to the table, an unfilled one is deleted.
    // The caller must not use its own pointer afterwards, only the returned index.
    if (filled) return BufferManager_Insert(buffer);
    delete buffer;
    return -1;
}

// Accepts 1 up to and including kMaxAlignment, so 0 and negative values are refused. Being a power
// of two is not part of the test.
bool ValidAlignment(std::int32_t alignment) { return alignment >= 1 && alignment <= IBuffer::kMaxAlignment; }

ZARNITH_ROUTINE(F_BufferCreate) {
    SetNumber(result, -1);
    std::int32_t size = ArgInt(argc, args, 0);
    std::int32_t type = ArgInt(argc, args, 1);
    std::int32_t alignment = ArgInt(argc, args, 2);
    // A size of 0 passes and creates an empty buffer request; only negative sizes are refused. The
    // type is not checked here and goes to BufferManager_Create as given.
    if (size < 0) return Error_Raise("buffer_create: Illegal size %d", size);
    if (!ValidAlignment(alignment)) return Error_Raise("buffer_create: Illegal alignment size %d", alignment);
    SetNumber(result, BufferManager_Create(size, type, alignment));
}

ZARNITH_ROUTINE(F_BufferDelete) {
    std::int32_t index = ArgInt(argc, args, 0);
    IBuffer* buffer = BufferManager_Get(index);
    // Deleting an index that names no buffer is quietly ignored, unlike in the routines built on
    // BufferArg, so a second delete of the same index raises nothing here.
    if (!buffer) return;
    // A pending buffer_load_async holds a use on its target from the call until its completion
    // runs. Deleting in between would leave the load without the buffer it has to fill, so the
    // request is refused and the buffer stays in the table.
    if (buffer->UseCount() > 0) return Error_Raise("Cannot delete buffer, it's in use by %d others", buffer->UseCount());
    BufferManager_Delete(index);
}

ZARNITH_ROUTINE(F_BufferWrite) {
    SetNumber(result, -1);
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t type = ArgInt(argc, args, 1);
    // The status returned by Write replaces the -1 set above, which therefore remains only when
    // the buffer was not found.
    SetNumber(result, buffer->Write(type, ArgValue(argc, args, 2)));
}

ZARNITH_ROUTINE(F_BufferRead) {
    SetNumber(result, 0);
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t type = ArgInt(argc, args, 1);
    // Both conditions are needed: a non-zero status alone may come with another result worth
    // keeping, and -3 alone may be a number really stored in the buffer. Reading a stored -3 with
    // status 0 leaves -3 as the answer; a failing read that left -3 in result is turned into 0 and
    // raised.
    if (buffer->Read(type, &result) != 0 && RValue_Kind(result) == eRValueKind_number && result.val == -3) {
        SetNumber(result, 0);
        Error_Raise("Attempting to read from outside the buffer, returning 0");
    }
}

ZARNITH_ROUTINE(F_BufferPoke) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t offset = ArgInt(argc, args, 1);
    std::int32_t type = ArgInt(argc, args, 2);
    buffer->Poke(offset, type, ArgValue(argc, args, 3));
}

ZARNITH_ROUTINE(F_BufferPeek) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t offset = ArgInt(argc, args, 1);
    std::int32_t type = ArgInt(argc, args, 2);
    // Peek writes straight into result and its status is not looked at, so the out-of-range
    // handling of F_BufferRead does not apply here. With a missing buffer, result is left
    // untouched.
    buffer->Peek(offset, type, &result);
}

ZARNITH_ROUTINE(F_BufferSeek) {
    SetNumber(result, -1);
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t base = ArgInt(argc, args, 1);
    std::int32_t offset = ArgInt(argc, args, 2);
    // The answer is what Seek returns, widened to a script number; -1 remains when there is no
    // such buffer.
    SetNumber(result, static_cast<double>(buffer->Seek(base, offset)));
}

ZARNITH_ROUTINE(F_BufferSave) {
    SetNumber(result, 0);
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    // Offset 0 and size -1 fill the places of the range that F_BufferSaveExt takes from the
    // script.
    buffer->Save(ArgText(argc, args, 1), 0, -1);
}

ZARNITH_ROUTINE(F_BufferSaveExt) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    const char* name = ArgText(argc, args, 1);
    std::int32_t offset = ArgInt(argc, args, 2);
    std::int32_t size = ArgInt(argc, args, 3);
    buffer->Save(name, offset, size);
}

ZARNITH_ROUTINE(F_BufferLoad) {
    SetNumber(result, -1);
    const char* name = ArgText(argc, args, 0);
    // The buffer is not in the table while the file is read, so a failed load never uses up an
    // index. KeepIfFilled then either inserts it or deletes it.
    IBuffer* buffer = new Buffer_Standard();
    int index = KeepIfFilled(buffer, buffer->Load(name, 0, -1, 0) != 0);
    // A file that cannot be loaded is reported on the console and answered with -1 instead of
    // raising, so a script can test for it. A null name is replaced because %s needs a valid
    // string.
    if (index < 0) MAIN_CONSOLE("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name ? name : "");
    SetNumber(result, index);
}

ZARNITH_ROUTINE(F_BufferLoadExt) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    const char* name = ArgText(argc, args, 1);
    std::int32_t offset = ArgInt(argc, args, 2);
    // Load takes file offset, size and then buffer offset. The script's only offset is the one in
    // the buffer, so it goes last, while the file is read from its start.
    buffer->Load(name, 0, -1, offset);
}

ZARNITH_ROUTINE(F_BufferLoadPartial) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    const char* name = ArgText(argc, args, 1);
    std::int32_t fileOffset = ArgInt(argc, args, 2);
    std::int32_t size = ArgInt(argc, args, 3);
    std::int32_t bufferOffset = ArgInt(argc, args, 4);
    buffer->Load(name, fileOffset, size, bufferOffset);
}

ZARNITH_ROUTINE(F_BufferCopy) {
    SetNumber(result, 0);
    std::int32_t sourceIndex = ArgInt(argc, args, 0);
    std::int32_t sourceOffset = ArgInt(argc, args, 1);
    std::int32_t size = ArgInt(argc, args, 2);
    std::int32_t destinationIndex = ArgInt(argc, args, 3);
    std::int32_t destinationOffset = ArgInt(argc, args, 4);
    // Both indices are looked up before any byte moves, and each has its own message, so the
    // script can tell which of the two was wrong.
    IBuffer* source = BufferManager_Get(sourceIndex);
    if (!source) return Error_Raise("Illegal Source Buffer Index %d", sourceIndex);
    IBuffer* destination = BufferManager_Get(destinationIndex);
    if (!destination) return Error_Raise("Illegal Destination Buffer Index %d", destinationIndex);
    // Compares the objects found, after both lookups. Copying within one buffer, even between
    // ranges that do not overlap, is refused.
    if (source == destination) return Error_Raise("Source and Destination buffers can't be the same");
    source->Copy(sourceOffset, size, destination, destinationOffset);
}

ZARNITH_ROUTINE(F_BufferExists) {
    // The kind is set first and the truth value is then stored as 1.0 or 0.0 in val, the field
    // that numbers use too.
    RValue_SetRaw(result, eRValueKind_bool, 0);
    result.val = QueryBuffer(argc, args) != nullptr ? 1.0 : 0.0;
}

ZARNITH_ROUTINE(F_BufferGetType) {
    IBuffer* buffer = QueryBuffer(argc, args);
    SetNumber(result, buffer ? buffer->Type() : -1);
}

ZARNITH_ROUTINE(F_BufferGetAlignment) {
    IBuffer* buffer = QueryBuffer(argc, args);
    SetNumber(result, buffer ? buffer->Alignment() : -1);
}

ZARNITH_ROUTINE(F_BufferFill) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t offset = ArgInt(argc, args, 1);
    std::int32_t type = ArgInt(argc, args, 2);
    // The script gives type, value, size, but Fill wants size before type and value, hence size is
    // read from position 4 and the value from position 3.
    std::int32_t size = ArgInt(argc, args, 4);
    buffer->Fill(offset, size, type, ArgValue(argc, args, 3), 0, true);
}

ZARNITH_ROUTINE(F_BufferGetSize) {
    SetNumber(result, -1);
    // Reports Size(), which is a different figure from the UsedSize() that buffer_save_async
    // clamps its range to.
    if (IBuffer* buffer = BufferArg(argc, args, 0)) SetNumber(result, buffer->Size());
}

ZARNITH_ROUTINE(F_BufferTell) {
    SetNumber(result, -1);
    if (IBuffer* buffer = BufferArg(argc, args, 0)) SetNumber(result, static_cast<double>(buffer->Position()));
}

ZARNITH_ROUTINE(F_BufferResize) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    buffer->Resize(ArgInt(argc, args, 1));
}

// The three range digests share their argument reading.
template <void (IBuffer::*Digest)(RValue*, std::int64_t, std::int64_t)>
ZARNITH_ROUTINE(F_BufferDigest) {
    // The method to run is fixed by the template argument in the rows of Buffer_InitFunctions,
    // which use this body for MD5, SHA1, CRC32 and Base64Encode. Offset and size are passed on
    // unclamped, so range handling belongs to those methods.
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t offset = ArgInt(argc, args, 1);
    std::int32_t size = ArgInt(argc, args, 2);
    (buffer->*Digest)(&result, offset, size);
}

ZARNITH_ROUTINE(F_BufferBase64Decode) {
    SetNumber(result, -1);
    const char* text = ArgText(argc, args, 0);
    IBuffer* buffer = new Buffer_Standard();
    // The non-zero test means at least something was decoded. Text that yields nothing deletes the
    // new buffer and answers -1 without raising.
    SetNumber(result, KeepIfFilled(buffer, buffer->Base64Decode(text, 0, -1) != 0));
}

ZARNITH_ROUTINE(F_BufferBase64DecodeExt) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    const char* text = ArgText(argc, args, 1);
    std::int32_t offset = ArgInt(argc, args, 2);
    buffer->Base64Decode(text, offset, -1);
}

ZARNITH_ROUTINE(F_BufferSizeof) {
    // Depends on the type number alone, so no buffer has to exist.
    SetNumber(result, Buffer_SizeOfType(ArgInt(argc, args, 0)));
}

ZARNITH_ROUTINE(F_BufferGetAddress) {
    if (IBuffer* buffer = BufferArg(argc, args, 0)) result = RValue_Ptr(buffer->Data());
}

// The surface of argument i; false after raising "surface does not exist %d".
bool SurfaceArg(int argc, RValue* args, int i, std::int32_t* surface) {
    *surface = ArgInt(argc, args, i);
    // Only existence matters here, so the two output pointers are passed as null. The index has
    // already been stored in *surface, also when the answer is false.
    if (Buffer_SurfaceExists(*surface, nullptr, nullptr)) return true;
    Error_Raise("surface does not exist %d", *surface);
    return false;
}

ZARNITH_ROUTINE(F_BufferGetSurface) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t surface;
    if (!SurfaceArg(argc, args, 1, &surface)) return;
    std::int32_t offset = ArgInt(argc, args, 2);
    // GetSurface takes no offset, so the position has to be set before it. The seek comes after
    // the surface check, which means a bad surface index leaves the buffer's position as it was.
    // F_BufferSetSurface passes its offset directly and needs no seek.
    buffer->Seek(buffer_seek_start, offset);
    buffer->GetSurface(surface);
}

ZARNITH_ROUTINE(F_BufferSetSurface) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t surface;
    if (!SurfaceArg(argc, args, 1, &surface)) return;
    std::int32_t offset = ArgInt(argc, args, 2);
    buffer->SetSurface(surface, offset);
}

ZARNITH_ROUTINE(F_BufferSetUsedSize) {
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    std::int32_t size = ArgInt(argc, args, 1);
    // Only negative sizes are stopped here; how an upper limit is treated is up to RaiseUsedSize.
    if (size < 0) return Error_Raise("Illegal size passed to buffer_set_used_size %d", size);
    buffer->RaiseUsedSize(size);
}

// ---- vertex buffers ----

// The vertex buffer of argument i with the checks every vertex builtin makes first: it exists,
// is not frozen and has vertices and a format.
bool VertexSourceArg(int argc, RValue* args, int i, const char* missing, const char* frozen, const char* empty,
                     SBufferVertexSource* source) {
    *source = SBufferVertexSource{};
    // The access table can be null when nothing provides vertex buffers. That case is reported
    // with the same message as an index that names none.
    const SBufferVertexAccess* access = Buffer_GetVertexAccess();
    const char* fault = nullptr;
    // The order matters: frozen, vertexCount, format and data mean something only once get has
    // filled the source. A frozen buffer is named as frozen even if it is also empty.
    if (!access || !access->get(ArgInt(argc, args, i), source)) fault = missing;
    else if (source->frozen) fault = frozen;
    else if (source->vertexCount <= 0 || source->format == -1 || !source->data) fault = empty;
    if (!fault) return true;
    // The message is passed as an argument to "%s", so its text is not itself read as a format
    // string.
    Error_Raise("%s", fault);
    return false;
}

// Gives the bytes per vertex of the source's format. The tests run left to right, so formatStride
// is called only when it is there, and *stride is compared only after it succeeded. Callers may
// use the stride only on true: it is then above 0, which keeps size and offset calculations
// meaningful.
bool VertexStride(const SBufferVertexSource& source, std::int32_t* stride) {
    const SBufferVertexAccess* access = Buffer_GetVertexAccess();
    return access && access->formatStride && access->formatStride(source.format, stride) && *stride > 0;
}

// A new buffer holding count vertices from first; stride x count is worked out in 64 bits, and
// a size no buffer can have fails as any other failed creation does.
int CreateFromVertices(const SBufferVertexSource& source, std::int32_t stride, std::int64_t first, std::int64_t count,
                       int type, int alignment) {
    // One factor is widened before multiplying. With a stride of 32 and 100,000,000 vertices the
    // product is 3,200,000,000, which is more than a 32-bit integer can hold.
    std::int64_t size = static_cast<std::int64_t>(stride) * count;
    // Has to come before the cast below, which would otherwise cut an oversized value down to a
    // wrong one.
    if (size > IBuffer::kMaxSize) return -1;
    int index = BufferManager_Create(static_cast<std::int32_t>(size), type, alignment);
    IBuffer* buffer = BufferManager_Get(index);
    // The copy starts at first * stride bytes into the source: with a stride of 24, first 10 and
    // count 5, bytes 240 to 359 are copied to offset 0. The index is returned even if no buffer
    // was created, which is why callers look it up again.
    if (buffer) Buffer_CopyMemory(buffer, source.data + first * stride, size, 0, size, 0, false, false, false);
    return index;
}

ZARNITH_ROUTINE(F_BufferCreateFromVertexBuffer) {
    SetNumber(result, -1);
    SBufferVertexSource source;
    if (!VertexSourceArg(argc, args, 0, "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.",
        "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.",
        "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.", &source))
        return;
    std::int32_t type = ArgInt(argc, args, 1);
    std::int32_t alignment = ArgInt(argc, args, 2);
    if (!ValidAlignment(alignment)) return Error_Raise("buffer_create_from_vertex_buffer: Illegal alignment size");
    std::int32_t stride = 0;
    // A format without a usable stride is reported with the same text as an empty vertex buffer.
    if (!VertexStride(source, &stride))
        return Error_Raise("buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.");
    int index = CreateFromVertices(source, stride, 0, source.vertexCount, type, alignment);
    // The lookup covers both ways to fail: the -1 for an excessive size and an unsuccessful
    // creation. Result keeps its -1 in either case.
    if (!BufferManager_Get(index)) return Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
    SetNumber(result, index);
}

ZARNITH_ROUTINE(F_BufferCreateFromVertexBufferExt) {
    SetNumber(result, -1);
    SBufferVertexSource source;
    if (!VertexSourceArg(argc, args, 0, "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.",
        "buffer_create_from_vertex_buffer_ext: Can't create buffer from frozen vertex buffer.",
        "buffer_create_from_vertex_buffer_ext: Can't create buffer from empty vertex buffer.", &source))
        return;
    std::int32_t type = ArgInt(argc, args, 1);
    std::int32_t alignment = ArgInt(argc, args, 2);
    std::int32_t first = ArgInt(argc, args, 3);
    std::int64_t count = ArgInt(argc, args, 4);
    if (!ValidAlignment(alignment)) return Error_Raise("buffer_create_from_vertex_buffer_ext: Illegal alignment size");
    if (count <= 0) return Error_Raise("buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.");
    // Together with the check on count, this ensures that at least one vertex remains to be copied
    // after the clamp below.
    if (first < 0 || first >= source.vertexCount)
        return Error_Raise("buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
    // Asking for too many vertices is not an error; the count is cut to what follows first. With
    // 100 vertices, first 90 and count 50, 10 vertices are taken.
    if (count > source.vertexCount - first) count = source.vertexCount - first;
    std::int32_t stride = 0;
    if (!VertexStride(source, &stride)) return Error_Raise("buffer_create_from_vertex_buffer_ext: vertex format is invalid.");
    int index = CreateFromVertices(source, stride, first, count, type, alignment);
    if (!BufferManager_Get(index)) return Error_Raise("buffer_create_from_vertex_buffer: Error occurred created buffer");
    SetNumber(result, index);
}

ZARNITH_ROUTINE(F_BufferCopyFromVertexBuffer) {
    SBufferVertexSource source;
    if (!VertexSourceArg(argc, args, 0, "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index",
                        "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.",
                        "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.", &source))
        return;
    std::int32_t first = ArgInt(argc, args, 1);
    std::int64_t count = ArgInt(argc, args, 2);
    std::int32_t destinationIndex = ArgInt(argc, args, 3);
    std::int32_t destinationOffset = ArgInt(argc, args, 4);
    // The same rules as in F_BufferCreateFromVertexBufferExt: a count of 0 or less and a start
    // outside the source raise, while a count running past the end is shortened.
    if (count <= 0) return Error_Raise("buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
    if (first < 0 || first >= source.vertexCount)
        return Error_Raise("buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
    if (count > source.vertexCount - first) count = source.vertexCount - first;
    std::int32_t stride = 0;
    if (!VertexStride(source, &stride)) return Error_Raise("buffer_copy_from_vertex_buffer: vertex format is invalid.");
    // Looked up last, so a fault in the vertex source or the range is reported before a bad
    // destination. Nothing has been written to the destination by then.
    IBuffer* destination = BufferManager_Get(destinationIndex);
    if (!destination) return Error_Raise("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
    std::int64_t size = static_cast<std::int64_t>(stride) * count;
    // The source pointer already stands at the first wanted vertex, so the range inside it is 0 to
    // size. The second flag is true only for a buffer_wrap destination, so the copy can treat that
    // kind differently from the others.
    Buffer_CopyMemory(destination, source.data + static_cast<std::int64_t>(first) * stride, size, 0, size,
                      destinationOffset, true, destination->Type() == buffer_wrap, false);
}

// ---- compression ----

// A new buffer of the source's kind and alignment holding memory (which it takes over, except
// for the fast kind, which copies it); the index.
int AdoptCompressed(IBuffer* source, void* memory, std::int64_t length) {
    // A fast buffer is created with a copy of the bytes, so the original block is still owned here
    // and must be freed, whether or not the creation worked. For the other kinds the block goes to
    // the new buffer and must not be freed here. In both cases the caller has given memory up.
    if (source->Type() == buffer_fast) {
        int index = BufferManager_CreateFromData(memory, static_cast<std::int32_t>(length), false, buffer_fast,
                                                 source->Alignment());
        MemoryManager::Free(memory);
        return index;
    }
    return BufferManager_CreateFromData(memory, static_cast<std::int32_t>(length), true, source->Type(),
                                        source->Alignment());
}

ZARNITH_ROUTINE(F_BufferCompress) {
    SetNumber(result, -1);
    IBuffer* buffer = BufferManager_Get(ArgInt(argc, args, 0));
    if (!buffer) return Error_Raise("Error in buffer_compress(): Illegal Buffer Index");
    std::int32_t offset = ArgInt(argc, args, 1);
    std::int32_t size = ArgInt(argc, args, 2);
    std::int64_t length = 0;
    void* memory = buffer->Compress(offset, size, &length);
    // A result that cannot become a buffer answers -1 without raising. The block is released here
    // because AdoptCompressed, which normally takes charge of it, is not reached; a block with
    // length 0 would otherwise leak.
    if (!memory || length <= 0) {
        MemoryManager::Free(memory);
        return;
    }
    SetNumber(result, AdoptCompressed(buffer, memory, length));
}

ZARNITH_ROUTINE(F_BufferDecompress) {
    SetNumber(result, -1);
    IBuffer* buffer = BufferManager_Get(ArgInt(argc, args, 0));
    if (!buffer) return Error_Raise("Error in buffer_decompress(): Illegal Buffer Index");
    std::int64_t length = 0;
    // Takes no range, unlike Compress. The decompressed bytes end up in a separate buffer with the
    // type and alignment of the compressed one, and the source keeps its place in the table.
    void* memory = buffer->Decompress(&length);
    if (!memory || length <= 0) {
        MemoryManager::Free(memory);
        return;
    }
    SetNumber(result, AdoptCompressed(buffer, memory, length));
}

}  // namespace

void Buffer_InitFunctions() {
    // Done before the rows are registered, so the locks exist by the time a script can reach a
    // builtin that uses the buffer table.
    BufferManager_InitLocks();
    // Each row holds the script name, the routine, its argument count and a help text. The count
    // must agree with the positions the routine reads: F_BufferFill reads arguments 0 to 4, so its
    // row says 5. The table is the only link between script names and routines, so a new builtin
    // needs a row here.
    const SFunctionRow rows[] = {
        {"buffer_create", F_BufferCreate, 3, "size, type, alignment → buffer id"},
        {"buffer_delete", F_BufferDelete, 1, "buffer"},
        {"buffer_write", F_BufferWrite, 3, "buffer, type, value → 0 or -1"},
        {"buffer_read", F_BufferRead, 2, "buffer, type → value"},
        {"buffer_poke", F_BufferPoke, 4, "buffer, offset, type, value"},
        {"buffer_peek", F_BufferPeek, 3, "buffer, offset, type"},
        {"buffer_seek", F_BufferSeek, 3, "buffer, base, offset → position"},
        {"buffer_save", F_BufferSave, 2, "buffer, file name"},
        {"buffer_save_ext", F_BufferSaveExt, 4, "buffer, file name, offset, size"},
        {"buffer_load", F_BufferLoad, 1, "file name → buffer id or -1"},
        {"buffer_load_ext", F_BufferLoadExt, 3, "buffer, file name, buffer offset"},
        {"buffer_load_partial", F_BufferLoadPartial, 5, "buffer, file name, file offset, size, buffer offset"},
        {"buffer_save_async", F_BufferSaveAsync, 4, "buffer, file name, offset, size → request id (-1 inside a group)"},
        {"buffer_load_async", F_BufferLoadAsync, 4, "buffer, file name, offset, size → request id (-1 inside a group)"},
        {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1, "group name"},
        {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0, "→ request id"},
        {"buffer_async_group_option", F_BufferAsyncGroupOption, 2, "option name, value → 1 or 0"},
        {"buffer_copy", F_BufferCopy, 5, "source, source offset, size, destination, destination offset"},
        {"buffer_exists", F_BufferExists, 1, "buffer → true or false"},
        {"buffer_get_type", F_BufferGetType, 1, "buffer → type or -1"},
        {"buffer_get_alignment", F_BufferGetAlignment, 1, "buffer → alignment"},
        {"buffer_fill", F_BufferFill, 5, "buffer, offset, type, value, size"},
        {"buffer_get_size", F_BufferGetSize, 1, "buffer → bytes"},
        {"buffer_tell", F_BufferTell, 1, "buffer → position"},
        {"buffer_resize", F_BufferResize, 2, "buffer, new size"},
        {"buffer_md5", F_BufferDigest<&IBuffer::MD5>, 3, "buffer, offset, size → MD5 text"},
        {"buffer_sha1", F_BufferDigest<&IBuffer::SHA1>, 3, "buffer, offset, size → SHA-1 text"},
        {"buffer_crc32", F_BufferDigest<&IBuffer::CRC32>, 3, "buffer, offset, size → checksum"},
        {"buffer_base64_encode", F_BufferDigest<&IBuffer::Base64Encode>, 3, "buffer, offset, size → base64 text"},
        {"buffer_base64_decode", F_BufferBase64Decode, 1, "text → buffer id or -1"},
        {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3, "buffer, text, offset"},
        {"buffer_sizeof", F_BufferSizeof, 1, "type"},
        {"buffer_get_address", F_BufferGetAddress, 1, "buffer → pointer"},
        {"buffer_get_surface", F_BufferGetSurface, 3, "buffer, surface, offset"},
        {"buffer_set_surface", F_BufferSetSurface, 3, "buffer, surface, offset"},
        {"buffer_set_used_size", F_BufferSetUsedSize, 2, "buffer, size"},
        {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3,
         "vertex buffer, type, alignment → buffer id"},
        {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5,
         "vertex buffer, type, alignment, first vertex, vertex count → buffer id"},
        {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5,
         "vertex buffer, first vertex, vertex count, destination buffer, destination offset"},
        {"buffer_compress", F_BufferCompress, 3, "buffer, offset, size → buffer id or -1"},
        {"buffer_decompress", F_BufferDecompress, 1, "buffer → buffer id or -1"},
    };
    Function_AddTable(rows);
}
