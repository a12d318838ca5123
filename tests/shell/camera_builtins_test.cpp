// The camera and view builtins through the interpreter's call path: argument checks and their
// messages, unknown and destroyed ids, the view camera's defaults and matrices, and the view
// functions agreeing with the view variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/shell/camera_builtins.h"
#include "zarnith/shell/shell_variables.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// An array of `length` numbers 1, 2, 3...: the matrix handed to the setters.
ZARNITH_ROUTINE(MakeArray) {
    // With no argument the array stays empty; otherwise the real in args[0] is cut to an int, so
    // 16 gives the entries 1 to 16.
    const int length = argc > 0 ? static_cast<int>(args[0].val) : 0;
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    // The length has to be set before the loop, which writes straight into m_elements.
    result.pArray->SetLength(length);
    for (int i = 0; i < length; ++i) result.pArray->m_elements[i] = RValue_Number(i + 1);
}

// Runs each builtin by assembling a short script and executing it, so arguments and results pass
// over the interpreter's stack as they would in a game. The camera manager and the default camera
// id are globals shared by the tests, hence the reset both before and after each one.
struct CameraBuiltins : ::testing::Test {
    void SetUp() override {
        ShellVariables_Install();
        StartTestRuntime();
        int index;
        // camera_create stands for the whole set: the camera functions are registered only while
        // that name is not found, so later tests in the same process do not register them again.
        if (!Function_Find("camera_create", &index)) Camera_InitFunctions();
        EnsureBuiltin("cam_test_array", MakeArray, 1);
        g_CM.Clear();
        g_DefaultCameraId = -1;
    }
    void TearDown() override {
        g_CM.Clear();
        g_DefaultCameraId = -1;
    }
    // Calls the builtin with these arguments ("a" for a 16-element array, "a15" for 15, "s"
    // for a string) and gives what it returned.
    RValue Call(const std::string& name, const std::vector<std::string>& args) {
        std::string source;
        // Arguments are pushed last to first, so the first one ends on top of the stack: {"0",
        // "1"} pushes 1, then 0. Each is converted to a variant before the call.
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            // The length is pushed and cam_test_array is called at once, which leaves the array in
            // the place where this argument belongs.
            if (*it == "a" || *it == "a15")
                source += std::string("push.d ") + (*it == "a" ? "16" : "15") +
                          "\nconv.d.v\ncall.i cam_test_array argc=1\n";
            else if (*it == "s")
                source += "push.s \"text\"\nconv.s.v\n";
            else
                source += "push.d " + *it + "\nconv.d.v\n";
        }
        // argc is taken from the list as given, so a wrong number of arguments reaches the
        // builtin's own check.
        source += "call.i " + name + " argc=" + std::to_string(args.size()) + "\nret.v\n";
        TestCode t(source, "gml_Script_camera", 0, nullptr, 0);
        t.InstallStrings();
        RValue r = RValue_Unset();
        VM_Exec(t.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
        // The caller owns the returned value. Number, ErrorOf and Matrix reset it with
        // RValue_MakeUndefined once they have read what they need.
        return r;
    }
    double Number(const std::string& name, const std::vector<std::string>& args) {
        RValue r = Call(name, args);
        // 1e300 marks a result that is not a real. It equals none of the expected values, so an
        // array or a reference returned by mistake fails the comparison instead of being read as a
        // number.
        const double value = RValue_Kind(r) == eRValueKind_number ? r.val : 1e300;
        RValue_MakeUndefined(&r);
        return value;
    }
    // Gives the message the call raised, or an empty string when it raised none; tests compare
    // with "" to show that a call is accepted.
    std::string ErrorOf(const std::string& name, const std::vector<std::string>& args) {
        return RaisedMessage([&] {
            RValue r = Call(name, args);
            RValue_MakeUndefined(&r);
        });
    }
    // Copies the entries out before the array is released. A result that is not an array gives an
    // empty vector, which the size checks of the callers can tell from a matrix.
    std::vector<double> Matrix(const std::string& name, int camera) {
        RValue r = Call(name, {std::to_string(camera)});
        std::vector<double> values;
        if (RValue_Kind(r) == eRValueKind_array)
            for (int i = 0; i < r.pArray->m_length; ++i) values.push_back(r.pArray->m_elements[i].val);
        RValue_MakeUndefined(&r);
        return values;
    }
};

TEST_F(CameraBuiltins, WrongCountsRaiseTheirMessagesAndUnknownIdsAnswerMinusOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"camera_create", {"1"}, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {"0", "0", "10"}, "camera_create_view() - must have at least 4 arguments"},
        {"camera_destroy", {}, "camera_destroy() - wrong number of arguments"},
        {"camera_set_view_pos", {"0", "1"}, "camera_set_view_pos() - wrong number of arguments"},
        {"camera_get_view_target", {"0", "1"}, "camera_get_view_target() - wrong number of arguments"},
        {"camera_set_view_mat", {"0"}, "camera_set_view_mat() - wrong number of arguments"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.name, c.args), c.message) << c.name;
    EXPECT_EQ(g_CM.GetCamera(0), nullptr);  // camera_create with an argument made none

    // Ids come back as reals and are cast to int for use in argument text and in GetCamera.
    // Destroying this camera leaves an id that was valid once, a different case from -5 below.
    const int id = static_cast<int>(Number("camera_create_view", {"0", "0", "64", "48"}));
    Number("camera_destroy", {std::to_string(id)});
    for (const char* getter : {"camera_get_view_x", "camera_get_view_width", "camera_get_view_speed_y",
                               "camera_get_view_angle", "camera_get_view_target", "camera_get_update_script",
                               "camera_get_view_mat", "camera_apply"}) {
        // The matrix getter also answers with the plain real -1 here, not with an array; Number
        // would turn an array into 1e300.
        EXPECT_EQ(Number(getter, {std::to_string(id)}), -1) << getter << " of a destroyed camera";
        EXPECT_EQ(Number(getter, {"-5"}), -1) << getter;
    }
}

TEST_F(CameraBuiltins, CreateViewTakesDefaultsForMissingValuesAndIgnoresExtraOnes) {
    const int plain = static_cast<int>(Number("camera_create_view", {"10", "20", "320", "240"}));
    // After the rectangle come angle 30, target 4, speeds 3 and 5, and borders 8 and 9. The
    // eleventh value, 77, must show up nowhere.
    const int full = static_cast<int>(
        Number("camera_create_view", {"1.1", "2", "100", "50", "30", "4", "3", "5", "8", "9", "77"}));
    struct Case {
        const char* getter;
        double plain, full;
    } cases[] = {
        {"camera_get_view_x", 10, static_cast<double>(1.1f)},  // single precision kept
        {"camera_get_view_width", 320, 100},
        {"camera_get_view_angle", 0, 30},
        {"camera_get_view_speed_x", -1, 3},
        {"camera_get_view_speed_y", -1, 5},
        {"camera_get_view_border_x", 0, 8},
        {"camera_get_view_border_y", 0, 9},
    };
    // The comparison is exact, so x must have passed through a float: 1.1f widened to double is
    // about 1.10000002, not 1.1.
    for (const Case& c : cases) {
        EXPECT_EQ(Number(c.getter, {std::to_string(plain)}), c.plain) << c.getter;
        EXPECT_EQ(Number(c.getter, {std::to_string(full)}), c.full) << c.getter;
    }
    EXPECT_EQ(Number("camera_get_view_target", {std::to_string(plain)}), -1);  // a real for "none"
    // An object or instance target comes back as a reference value.
    RValue target = Call("camera_get_view_target", {std::to_string(full)});
    EXPECT_EQ(RValue_Kind(target), static_cast<unsigned>(eRValueKind_ref));
    // All 64 bits are compared: the high word is 0x7FF80000 and the low word holds the target's
    // number. The object index 4 and the instance id 100001 get the same high word.
    EXPECT_EQ(static_cast<std::uint64_t>(target.v64), (0x7FF80000ull << 32) | 4u);
    Number("camera_set_view_target", {std::to_string(full), "100001"});
    target = Call("camera_get_view_target", {std::to_string(full)});
    EXPECT_EQ(static_cast<std::uint64_t>(target.v64), (0x7FF80000ull << 32) | 100001u);

    // Built around the rectangle's centre, orthographic; the projection comes back y-negated.
    CCamera* camera = g_CM.GetCamera(plain);
    // This must come before the matrix getters, since asking for a matrix rebuilds a stale camera
    // and would hide a dirty flag left by creation.
    EXPECT_FALSE(camera->IsDirty());
    EXPECT_FALSE(camera->IsPerspective());
    const std::vector<double> view = Matrix("camera_get_view_mat", plain);
    const std::vector<double> proj = Matrix("camera_get_proj_mat", plain);
    ASSERT_EQ(view.size(), 16u);
    ASSERT_EQ(proj.size(), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(view[k], camera->m_view.m[k]) << k;
    // Entries 12 and 13 of the inverse view hold the camera's position: 10 + 320 / 2 = 170 and 20
    // + 240 / 2 = 140.
    EXPECT_EQ(camera->m_invView.m[12], 170.0f);
    EXPECT_EQ(camera->m_invView.m[13], 140.0f);
    // The x scale is handed back as stored, while entry 5, the y scale, changes sign.
    EXPECT_EQ(proj[0], camera->m_proj.m[0]);
    EXPECT_EQ(proj[5], -camera->m_proj.m[5]);
}

TEST_F(CameraBuiltins, SettersMarkStaleMatricesAndQueriesRebuildThem) {
    const int id = static_cast<int>(Number("camera_create_view", {"0", "0", "100", "100"}));
    CCamera* camera = g_CM.GetCamera(id);
    // Speeds, borders and the target are read at the next update: the matrices stay valid.
    Number("camera_set_view_speed", {std::to_string(id), "2", "3"});
    Number("camera_set_view_border", {std::to_string(id), "4", "5"});
    Number("camera_set_view_target", {std::to_string(id), "7"});
    EXPECT_FALSE(camera->IsDirty());
    EXPECT_EQ(camera->m_borderY, 5.0f);
    EXPECT_EQ(Number("camera_set_view_pos", {std::to_string(id), "200", "300"}), -1);
    EXPECT_TRUE(camera->IsDirty());
    // Called only for its side effect: the query rebuilds the matrices and clears the dirty flag.
    Matrix("camera_get_view_mat", id);
    EXPECT_FALSE(camera->IsDirty());
    // The new centre follows from the moved corner and the unchanged size: 200 + 100 / 2 = 250 and
    // 300 + 100 / 2 = 350.
    EXPECT_EQ(camera->m_invView.m[12], 250.0f);
    EXPECT_EQ(camera->m_invView.m[13], 350.0f);
    Number("camera_set_view_size", {std::to_string(id), "10", "20"});
    Number("camera_set_view_angle", {std::to_string(id), "90"});
    EXPECT_TRUE(camera->IsDirty());
    EXPECT_EQ(Number("camera_get_view_height", {std::to_string(id)}), 20);

    // Scripts are kept as given and handed back as copies.
    Number("camera_set_update_script", {std::to_string(id), "5"});
    EXPECT_EQ(Number("camera_get_update_script", {std::to_string(id)}), 5);
    EXPECT_EQ(ErrorOf("camera_set_begin_script", {std::to_string(id), "s"}),
              "camera_set_begin_script :: invalid script reference");
}

TEST_F(CameraBuiltins, MatrixSettersTakeSixteenEntries) {
    const std::string id = std::to_string(static_cast<int>(Number("camera_create", {})));
    for (const char* name : {"camera_set_view_mat", "camera_set_proj_mat"}) {
        // The second argument is checked in two stages: the real 3 fails as not being an array,
        // and a proper array of 15 entries then fails on its length.
        EXPECT_EQ(ErrorOf(name, {id, "3"}), std::string(name) + "() - array invalid (has it been created properly?)");
        EXPECT_EQ(ErrorOf(name, {id, "a15"}), std::string(name) + "() - must be 16 entries in array");
        // An unknown camera is not an error, whatever the second argument.
        EXPECT_EQ(ErrorOf(name, {"42", "3"}), "");
    }
    CCamera* camera = g_CM.GetCamera(std::stoi(id));
    Number("camera_set_view_mat", {id, "a"});
    // The view matrix is stored entry for entry, without a sign change: MakeArray put k + 1 at
    // index k.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(camera->m_view.m[k], k + 1.0f) << k;
    // Element 11 of 1..16 is a perspective term: the camera is rebuilt as a perspective one.
    Number("camera_set_proj_mat", {id, "a"});
    EXPECT_TRUE(camera->IsPerspective());
    // Entry 5 of the array is 6, and the projection getter negates y, so -6 comes back.
    EXPECT_EQ(Matrix("camera_get_proj_mat", std::stoi(id))[5], -6.0);
}

TEST_F(CameraBuiltins, DefaultAndActiveCameras) {
    const int a = static_cast<int>(Number("camera_create", {}));
    const int b = static_cast<int>(Number("camera_create", {}));
    // Creating cameras does not choose a default; it stays -1 until camera_set_default names an
    // existing camera.
    EXPECT_EQ(Number("camera_get_default", {}), -1);
    Number("camera_set_default", {std::to_string(a)});
    Number("camera_set_default", {"99"});  // unknown: the old default stays
    EXPECT_EQ(Number("camera_get_default", {}), a);
    // Destroying the default camera also clears the default id, so no script is handed the id of a
    // camera that is gone. The active camera follows the same rule below.
    Number("camera_destroy", {std::to_string(a)});
    EXPECT_EQ(Number("camera_get_default", {}), -1);

    EXPECT_EQ(Number("camera_get_active", {}), -1);
    // The active camera is set through the manager directly, and the builtin is used only to read
    // it.
    g_CM.SetActiveCamera(b);
    EXPECT_EQ(Number("camera_get_active", {}), b);
    Number("camera_destroy", {std::to_string(b)});
    EXPECT_EQ(Number("camera_get_active", {}), -1);
}

TEST_F(CameraBuiltins, ViewFunctionsAgreeWithTheViewVariables) {
    {
        // The inner scope limits the room's life: the checks after the closing brace need the
        // world to be gone.
        TestWorld world;
        CView* views = world.room->m_views;
        views[0].portX = 11;
        views[3].portY = 33;
        struct Read {
            const char* name;
            const char* view;
            double expected;
        } reads[] = {
            {"view_get_xport", "9", 11}, {"view_get_xport", "-1", 11}, {"view_get_yport", "3", 33},
            {"view_get_xport", "3", 0},
        };
        // A view number out of range, 9 or -1, reads view 0 and gives its 11. View 3 answers with
        // its own values, 33 for y and the untouched 0 for x.
        for (const Read& r : reads) EXPECT_EQ(Number(r.name, {r.view}), r.expected) << r.name << " " << r.view;

        struct Write {
            const char* setter;
            const char* value;
            const char* getter;
            double expected;
        } writes[] = {
            {"view_set_visible", "0.5", "view_get_visible", 0},   // 0.5 rounds to 0
            {"view_set_visible", "0.6", "view_get_visible", 1},
            {"view_set_wport", "100.5", "view_get_wport", 100},   // ties to even
            {"view_set_hport", "-7.5", "view_get_hport", -8},
            {"view_set_camera", "4", "view_get_camera", 4},
            {"view_set_surface_id", "2.6", "view_get_surface_id", 3},
        };
        // Each value is written to view 2 and read back through the matching getter. Rounding goes
        // to the nearest integer with ties to even, so -7.5 becomes -8 and 2.6 becomes 3.
        for (const Write& w : writes) {
            Number(w.setter, {"2", w.value});
            EXPECT_EQ(Number(w.getter, {"2"}), w.expected) << w.setter << " " << w.value;
        }
        // Reading the room's own fields shows that the setters changed the view itself. The last
        // width written was 100.5, stored as 100.
        EXPECT_EQ(views[2].portWidth, 100);
        EXPECT_EQ(views[2].cameraId, 4);
    }
    // Without a room: the getters' stand-ins, and the setters change nothing.
    EXPECT_EQ(Number("view_get_xport", {"0"}), -1);
    EXPECT_EQ(Number("view_get_visible", {"0"}), -1);
    // The camera getter differs from the other two here: without a room it answers 0, not -1.
    EXPECT_EQ(Number("view_get_camera", {"0"}), 0);
    EXPECT_EQ(ErrorOf("view_set_xport", {"0", "5"}), "");
}

}  // namespace
