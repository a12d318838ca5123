// Layer effects and filters. A definition (FEDS chunk, an "<name>_info" global or made up from
// the name) says what an effect runs and which typed parameters it has; an effect instance
// (script object of kind 22) wraps either a struct made by the effect's constructor script or a
// FilterHost (kind 21) that runs a shader over what was drawn. Layers hold instances as their
// effect values; the room flow, the game step and the layer drawing call into them. Main thread
// only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/value/object.h"

class CInstance;
class CLayer;
class CRoom;
struct SShader;

enum eEffectParamKind : std::int32_t {
    eEffectParam_Unknown = 0,
    eEffectParam_Float = 1,
    eEffectParam_Int = 2,
    eEffectParam_Bool = 3,
    eEffectParam_Sampler = 4,
};

// Larger value counts make the parameter malformed rather than a huge allocation.
constexpr std::int64_t kEffectParamMaxValues = 65536;

struct SEffectParameter {
    std::string name;
    std::string displayName;
    std::int32_t kind = eEffectParam_Unknown;
    std::int32_t elements = 0;   // components per value; 0 when the JSON has none
    std::int32_t arraySize = 0;  // 0: not an array
    // Packed by kind: float and int 4 bytes, bool 1; samplers keep their sprite names apart.
    std::vector<std::uint8_t> defaults, minimum, maximum;
    std::vector<std::string> samplerDefaults;
    bool hasDefaults = false, hasMinimum = false, hasMaximum = false;
    bool repeat = false;  // sampler option "repeat"
    bool filter = false;  // sampler option "filter"

    // Values per parameter: max(arraySize, 1) x elements.
    std::int32_t ValueCount() const { return (arraySize > 0 ? arraySize : 1) * elements; }
};

struct SEffectDefinition {
    std::string name;         // may be empty (a JSON text without "name")
    std::string displayName;
    std::string target;       // filters: the shader's name; effects: the constructor script's
    std::int32_t kind = 0;    // 1 filter, 2 effect, 0 neither
    std::vector<SEffectParameter> parameters;  // malformed entries left out
};

// A pooled render target that filters borrow for one layer.
struct STempSurface {
    std::int32_t width = 0, height = 0;
    std::int32_t surface = -1;
    std::int32_t releasedFrame = -1;  // frame counter when last released; -1 when new
    bool inUse = false;
};

struct SEffectsManager {
    std::unordered_map<std::string, SEffectDefinition> definitions;  // by name
    CInstance* hiddenInstance = nullptr;  // self of effect constructors; rooted while held
    std::int32_t frame = 0;               // steps so far; the pool ages surfaces by it
    std::vector<STempSurface> tempSurfaces;
    bool initialised = false;  // set by EffectsManager::Init, cleared by LayerFX_Clear
    std::int32_t serial = 0;   // last instance serial handed out
};
extern SEffectsManager g_EffectsManager;

class EffectInstance : public QVObjectBase {
public:
    EffectInstance(QVObjectBase* wrapped, const SEffectDefinition* definition);
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;
    void ClearWeakRefs() override;

    // Writes every parameter's defaults into the wrapped object.
    void ApplyDefaults();
    // One member from packed values: floats, int32s, bytes (bool) or texts (samplers: sprite
    // names); a count of 2 or more makes an array.
    void SetParameterValue(const char* name, std::int32_t kind, std::int32_t count, const void* data);
    // False (result unchanged) without a wrapped object or parameters.
    bool GetParameterNames(RValue* result) const;
    // The wrapped object's member of a parameter (made undefined when missing); null otherwise.
    RValue* GetParameter(const char* name);
    QVObjectBase* GetParameters() const;
    RValue* GetSingleLayer() const;
    bool SetParameter(const char* name, const RValue* value);
    bool SetParameters(QVObjectBase* values);

    QVObjectBase* wrapped = nullptr;                  // effect struct or FilterHost
    const SEffectDefinition* definition = nullptr;    // not owned
    std::int32_t serial = 0;                          // creation order, wraps to 0 after INT32_MAX
    std::int32_t lastStepFrame = -1;                  // frame counter of the last "step"
};

class FilterHost : public QVObjectBase {
public:
    FilterHost(SShader* shader, const SEffectDefinition* definition);
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;

    void LayerBegin();
    void LayerEnd();

    SShader* shader = nullptr;                      // the filter's shader
    const SEffectDefinition* definition = nullptr;  // not owned
    std::int32_t layerSurface = -1;  // single-layer mode: the surface holding the layer
    std::int64_t startTime = -1;     // microseconds of the first "step"
    std::int64_t elapsed = 0;        // microseconds from the first "step" to the latest
    std::int32_t uTime = -1, uPixelTime = -1, uSurfaceDimensions = -1, uSurfaceTexelSize = -1, uCamOffset = -1,
                 uPreMultiplyAlpha = -1;
    std::vector<std::int32_t> paramHandles;      // uniform handle, or sampler slot for samplers
    std::vector<std::int32_t> dimensionHandles;  // samplers: "<name>Dimensions", else -1
    std::vector<std::int32_t> texelSizeHandles;  // samplers: "<name>TexelSize", else -1
};

namespace EffectsManager {
void Init();
// Fills a definition from JSON; false when the text does not parse (definition untouched).
bool ParseDefinition(SEffectDefinition* definition, const char* text);
// Replaces any definition of that name.
SEffectDefinition* RegisterDefinition(const std::string& name, SEffectDefinition&& definition);
// Never null: the map's entry, one from "<name>_info", or a default one made up from the name.
SEffectDefinition* FindDefinition(const char* name);
// An effect instance of the named type, or null when none can be made.
EffectInstance* CreateInstance(const char* name);
std::int32_t AcquireTempSurface(std::int32_t width, std::int32_t height);
void ReleaseTempSurface(std::int32_t surface);
void PruneTempSurfaces();
}  // namespace EffectsManager

// The FEDS chunk reader: every entry's definition, registered under its name.
bool FEDS_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);

bool FX_IsEffectObject(const RValue* value);
QVObjectBase* FX_GetHost(const RValue* value);
// Calls the object's member `name` when it is a function object; anything else does nothing.
void FX_CallMethod(QVObjectBase* object, const char* name, int argc, RValue* args);
// A layer's "layer_begin"/"layer_end" in a draw pass, with the layer and event made current.
void Layer_CallEffectMethod(CLayer* layer, const char* method, int type, int subtype);

// The effect value and effect list entry of one layer, from its room data or its name.
void LayerEffect_Setup(CRoom* room, CLayer* layer);
void LayerFX_Step(CRoom* room);
void LayerFX_CallEvent(const char* method, CRoom* room, bool visibleOnly);
void LayerFX_Clear();
