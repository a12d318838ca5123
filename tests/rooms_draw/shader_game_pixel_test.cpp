// A game with shaders, written as a project folder for our builder (its project.txt names the
// shader stages by fixture), loaded by the real launch and run headless by the real back end. The
// room draws its layers through game shaders: a background layer's colour fill under a layer
// shader, instances under another layer shader and under one their Draw event selects, and a
// layer whose begin and end scripts select and reset a shader. One frame is compared with a
// stored image (tolerance 2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../render_backend/backend_test_util.h"
#include "../shell/launch_sandbox.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/run_state.h"

namespace {

constexpr int kSize = 64;

// The frame kept and what it showed.
struct SShaderGameCapture {
    int frame = 0;                // frames ended so far
    std::vector<gputest::Image> images;  // the second frame
    bool shadersLoaded = false;   // the SHDR table as the loader left it: four entries, the empty one taking no index
};
SShaderGameCapture g_ShaderGame;

void KeepSecondFrame() {
    if (++g_ShaderGame.frame != 2) return;
    g_ShaderGame.shadersLoaded = g_Shaders.size() == 3 && std::string(Shader_GetName(1)) == "sh_discard" &&
                                 !g_Shaders[0]->hasError && !g_Shaders[1]->hasError && !g_Shaders[2]->hasError;
    g_ShaderGame.images.push_back(backendtest::GrabFrame(kSize, kSize));
    Command_GameEnd();
}

// A builtin call in our VM assembly: arguments (instructions that push one value each) pushed
// last first; Result leaves the result on the stack, Call drops it.
std::string Result(const std::string& name, const std::vector<std::string>& args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += *it;
    return text + "call.i " + name + " argc=" + std::to_string(args.size()) + "\n";
}
std::string Call(const std::string& name, const std::vector<std::string>& args = {}) {
    return Result(name, args) + "popz.v\n";
}
std::string Num(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
const std::string kSurf = "push.v $surf$ kind=self\n";

// The usual vertex stage: matrices in, position, colour and texture coordinate out.
std::string VertexStage() {
    return "shader-code vertex fixture world-view-projection\n"
           "shader-buffer vertex Matrices 0 320\n"
           "shader-variable vertex zn_Matrices 0 0 320 kind 5 columns 4 rows 4 elements 5\n"
           "shader-input vertex POSITION\nshader-input vertex COLOR\nshader-input vertex TEXCOORD 0\n";
}

std::string ProjectText() {
    return "name \"ShaderGame\"\nwindow 64 64\ngame-speed 60\nroom-order 0\n"
           // 0 tints its texture by u_Tint; an empty slot that takes no index; 1 discards the left
           // half of what it draws and paints the rest red; 2 paints by pixel row. Type 2: the
           // matrices go in as stored (type 1 would transpose them)
           "shader sh_tint type 2 attributes in_Position in_Colour in_TextureCoord\n" +
           VertexStage() +
           "shader-code pixel fixture tint\nshader-buffer pixel Tint 0 16\n"
           "shader-variable pixel u_Tint 0 0 16\nshader-sampler pixel zn_BaseTexture 0\n"
           "shader - empty\n"
           "shader sh_discard type 2 version 2\n" +
           VertexStage() + "shader-code pixel fixture discard-loop\n" + "shader sh_rows type 2\n" + VertexStage() +
           "shader-code pixel fixture rows\n"
           "code rm_create rm_create.asm\ncode gml_Object_obj_draw_Create_0 create.asm\n"
           "code gml_Object_obj_draw_Draw_0 draw.asm\ncode gml_Object_obj_quad_Draw_0 quad.asm\n"
           "code gml_Script_scr_begin scr_begin.asm\ncode gml_Script_scr_end scr_end.asm\n"
           "script scr_begin gml_Script_scr_begin\nscript scr_end gml_Script_scr_end\n"
           "object obj_draw\nobject obj_quad parent obj_draw\n"
           "event obj_draw 0 0 gml_Object_obj_draw_Create_0\nevent obj_draw 8 0 gml_Object_obj_draw_Draw_0\n"
           "event obj_quad 8 0 gml_Object_obj_quad_Draw_0\n"
           "room rm_main size 64 64 speed 60 code rm_create\n"
           "room-instance rm_main obj_draw 0 0 100001\nroom-instance rm_main obj_quad 0 0 100002\n"
           "layer rm_main Front 1 100 instances ids 100002\n"
           "layer rm_main Mid 2 200 instances ids 100001\n"
           "layer rm_main Back 3 300 background colour 0xFF808080\n";
}

class ShaderGamePixelTest : public LaunchSandboxTest {
protected:
    void WriteGame(const std::string& folder) {
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", ProjectText());
        // The tint is set once, with its shader current; the layers get their shaders and scripts.
        WriteFile(folder + "/rm_create.asm",
                  Call("shader_set", {Num(0)}) +
                      Call("shader_set_uniform_f",
                           {Result("shader_get_uniform", {Num(0), Str("u_Tint")}), Num(1), Num(0), Num(1), Num(1)}) +
                      Call("shader_reset") + Call("layer_shader", {Str("Back"), Num(0)}) +
                      Call("layer_shader", {Str("Mid"), Num(2)}) + Call("layer_script_begin", {Str("Front"), Num(0)}) +
                      Call("layer_script_end", {Str("Front"), Num(1)}) + "exit.i\n");
        WriteFile(folder + "/create.asm",
                  Result("surface_create", {Num(16), Num(16)}) + "pop.v.v $surf$ kind=self\nexit.i\n");
        const std::string whiteSurface = Call("surface_set_target", {kSurf}) + Call("draw_clear", {Num(0xFFFFFF)}) +
                                         Call("surface_reset_target");
        // Under the layer's row shader, then under the tint the event selects itself.
        WriteFile(folder + "/draw.asm", whiteSurface +
                                            Call("draw_surface_stretched", {kSurf, Num(40), Num(8), Num(16), Num(48)}) +
                                            Call("shader_set", {Num(0)}) + Call("draw_surface", {kSurf, Num(8), Num(8)}) +
                                            Call("shader_reset") + "exit.i\n");
        WriteFile(folder + "/quad.asm", whiteSurface +
                                            Call("draw_surface_stretched", {kSurf, Num(8), Num(40), Num(24), Num(16)}) +
                                            "exit.i\n");
        WriteFile(folder + "/scr_begin.asm", Call("shader_set", {Num(1)}) + "exit.i\n");
        WriteFile(folder + "/scr_end.asm", Call("shader_reset") + "exit.i\n");
    }
};

TEST_F(ShaderGamePixelTest, LayersAndInstancesDrawnThroughTheGamesShaders) {
    const std::string folder = Root() + "/shader_game";
    WriteGame(folder);
    ASSERT_NO_FATAL_FAILURE(BuildGame(folder, "shaders.win"));

    Launch_InstallServices();
    AfterEachFrame(KeepSecondFrame);
    const char* argv[] = {"zarnith", "-game", "shaders.win"};
    testing::internal::CaptureStdout();
    const int status = Launch_Main(3, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    ASSERT_EQ(g_ShaderGame.images.size(), 1u) << out;
    EXPECT_TRUE(g_ShaderGame.shadersLoaded);

    const gputest::Image& image = g_ShaderGame.images[0];
    using gputest::Near;
    using gputest::Rgba;
    EXPECT_TRUE(Near(image.At(2, 2), Rgba(128, 0, 128))) << "the fill, tinted";
    EXPECT_TRUE(Near(image.At(12, 12), Rgba(255, 0, 255))) << "the white surface, tinted";
    EXPECT_TRUE(Near(image.At(48, 10), Rgba(0, 255, 0))) << "rows above 16";
    EXPECT_TRUE(Near(image.At(48, 30), Rgba(0, 0, 255))) << "rows below 16";
    EXPECT_TRUE(Near(image.At(12, 48), Rgba(128, 0, 128))) << "the discarded half";
    EXPECT_TRUE(Near(image.At(28, 48), Rgba(255, 0, 0))) << "the loop's red";
    EXPECT_TRUE(MatchesExpected(image, "shader_game_layers", ZARNITH_ROOMS_EXPECTED_DIR));
}

}  // namespace
