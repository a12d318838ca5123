// The skeleton builtins through the interpreter: the drawing switch, the answers without a
// skeleton, and the name lists of a skeleton sprite loaded from the builder's payload.
#include "../../skeleton/rig_fixture.h"
#include "gpu_builtins_fixture.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/graphics_builtins.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/sprite.h"

namespace {

using namespace gputest_builtins;
using libtest::Str;

class SkeletonBuiltins : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        if (Function_FindBuiltin("texture_get_uvs") < 0) GraphicsFunctions_Register();
        if (Function_FindBuiltin("ds_list_create") < 0) DS_InitFunctions();
        databuild::Project p;
        p.header.majorVersion = 2;
        databuild::Sprite bitmap;
        bitmap.name = "spr_plain";
        databuild::Sprite rig;
        rig.name = "spr_rig";
        rig.entryVersion = 1;
        rig.kind = 2;
        rig.payload = databuild::SkeletonPayload(3, skeltest::kRigJson, skeltest::kRigAtlas, {});
        p.sprites = {bitmap, rig};
        std::string why;
        ASSERT_TRUE(databuild::Build(p, &m_bytes, &why, &m_layout)) << why;
        m_bytes.push_back(0);
        ASSERT_TRUE(SPRT_Load(WadView{m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size())},
                              m_layout.chunkBody["SPRT"], m_layout.chunkSize["SPRT"], 2, why))
            << why;
    }
    void TearDown() override {
        Sprite_ClearAll();
        g_SkeletonDrawSettings = SSkeletonDrawSettings{};
        GpuBuiltinTest::TearDown();
    }
    std::vector<std::uint8_t> m_bytes;
    databuild::Layout m_layout;
};

TEST_F(SkeletonBuiltins, BlendModeSwitch) {
    EXPECT_EQ(NumberOf(Call("draw_get_enable_skeleton_blendmodes")), 0);
    EXPECT_EQ(NumberOf(Call("draw_enable_skeleton_blendmodes", {Num(1)})), -1);
    EXPECT_EQ(NumberOf(Call("draw_get_enable_skeleton_blendmodes")), 1);
    EXPECT_TRUE(g_SkeletonDrawSettings.slotBlendModes);
}

TEST_F(SkeletonBuiltins, DefaultsWithoutASkeleton) {
    EXPECT_EQ(NumberOf(Call("skeleton_animation_set", {Str("walk")})), 0);
    EXPECT_EQ(TextOf(Call("skeleton_animation_get", {Num(2)})), "");
    EXPECT_EQ(NumberOf(Call("skeleton_animation_get_position", {Num(0)})), -1);
    EXPECT_EQ(NumberOf(Call("skeleton_animation_get_duration", {Str("walk")})), 0);
    EXPECT_EQ(NumberOf(Call("skeleton_get_num_bounds")), 0);
    EXPECT_EQ(ArrayOf(Call("skeleton_get_minmax")), (std::vector<double>{0, 0, 0, 0}));
    const RValue& bounds = Eval(Call("skeleton_get_bounds", {Num(-1)}));
    ASSERT_EQ(RValue_Kind(bounds), eRValueKind_array);
    ASSERT_EQ(bounds.pArray->m_length, 2);
    EXPECT_EQ(bounds.pArray->m_elements[0].val, 0);
    EXPECT_EQ(RValue_Kind(bounds.pArray->m_elements[1]), eRValueKind_string);
}

TEST_F(SkeletonBuiltins, NameListsOfASkeletonSprite) {
    struct Case {
        const char* builtin;
        std::vector<std::string> names;
    } const cases[] = {
        {"skeleton_animation_list", {"walk", "run"}},
        {"skeleton_skin_list", {"default", "alt"}},
        {"skeleton_bone_list", {"root", "body", "arm"}},
        {"skeleton_slot_list", {"body", "hit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        const double list = NumberOf(Call("ds_list_create"));
        EXPECT_EQ(NumberOf(Call(c.builtin, {Num(1), Num(list)})), -1);
        ASSERT_EQ(NumberOf(Call("ds_list_size", {Num(list)})), double(c.names.size()));
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(TextOf(Call("ds_list_find_value", {Num(list), Num(double(i))})), c.names[i]);
        // Not a skeleton, and a list that does not exist.
        EXPECT_NE(ErrorOf(Call(c.builtin, {Num(0), Num(list)})).find("is not a Skeleton"), std::string::npos);
        EXPECT_NE(ErrorOf(Call(c.builtin, {Num(1), Num(99)})).find("does not exist"), std::string::npos);
        Eval(Call("ds_list_destroy", {Num(list)}));
    }
}

}  // namespace
