// The matrix builtins: the back end's matrices, the builders, products, transformed points and
// the scripts' matrix stack, all through assembled programs.
#include <cmath>

#include "gpu_builtins_fixture.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/render_backend/recording/recording.h"

namespace gputest_builtins {
namespace {

// Script matrices are checked here against hand-worked numbers, against the graphics library's own
// Matrix_ functions, and against the state they leave in g_Recording and g_MatrixStack. The small
// helpers build inputs: translations sit in elements 12 to 14, because points are row vectors
// multiplied from the left, and Matrix() turns the result into a script argument. Builders and
// products are compared with a tolerance through ExpectNear, while storage in the back end is
// compared exactly. The last test feeds in refused arguments and then confirms that neither the
// back end nor the stack was touched.
SMatrix44 Translation(float x, float y, float z) {
    SMatrix44 m = IdentityMatrix();
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

// Element 15 stays 1, so a translation multiplied with this matrix keeps its homogeneous part.
SMatrix44 Scale(float s) {
    SMatrix44 m = IdentityMatrix();
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

// Passes on however many values it is given: nine (position, angles, scale) make a proper call,
// and the error test uses eight to provoke the argument count message.
std::string Build(const std::vector<double>& a) {
    std::vector<std::string> args;
    for (double v : a) args.push_back(Num(v));
    return Call("matrix_build", args);
}

// The size check must come first, since the loop indexes both vectors by the expected size. A
// failed ASSERT leaves only this helper; the calling test carries on.
void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << what << " [" << i << "]";
}

struct MatrixBuiltins : GpuBuiltinTest {};

TEST_F(MatrixBuiltins, GetAndSetEachMatrixOfTheBackEnd) {
    g_Recording.Clear();
    for (int type = 0; type < 3; ++type) {
        SMatrix44 m;
        // Every element is unique across the three matrices, for example 35.25 for type 2, element
        // 3, so a swapped matrix or a transposed copy is noticed. The quarter is exact in single
        // precision.
        for (int i = 0; i < 16; ++i) m.m[i] = float(type * 16 + i) + 0.25f;
        // Lowered before each set, so the flag checked afterwards can only come from this one
        // call.
        g_MatricesDirty = false;
        EXPECT_EQ(Show(Call("matrix_set", {Num(type), Matrix(m)})), "undefined");
        // Only the world matrix moves the sprite culling bounds.
        EXPECT_EQ(g_MatricesDirty, type == kMatrixWorld) << type;
        // A byte comparison, so the values must arrive bit for bit and not just close.
        EXPECT_EQ(std::memcmp(&g_Recording.matrices[type], &m, sizeof m), 0) << type;
        ExpectNear(ArrayOf(Call("matrix_get", {Num(type)})), std::vector<double>(m.m, m.m + 16), "matrix_get");
    }
    // Elements are rounded to single precision.
    Eval(Call("matrix_set", {Num(1), Numbers({0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})}));
    EXPECT_EQ(g_Recording.matrices[1].m[0], 0.1f);
    // 0.1 has no exact binary form, so double(0.1f) differs from 0.1; a matrix kept in double
    // precision would fail here.
    EXPECT_EQ(ArrayOf(Call("matrix_get", {Num(1)}))[0], double(0.1f));
}

TEST_F(MatrixBuiltins, BuildersMatchTheirDefinitions) {
    ExpectNear(ArrayOf(Call("matrix_build_identity")), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "identity");
    ExpectNear(ArrayOf(Build({10, 20, 30, 0, 0, 0, 1, 1, 1})), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1},
               "translation");
    // With row vectors, (1, 0, 0) picks out the first row and lands on (0, -1, 0).
    ExpectNear(ArrayOf(Build({0, 0, 0, 0, 0, 90, 1, 1, 1})), {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "z 90");
    // The x scale multiplies column 0 only: m[1] keeps -1, m[4] doubles.
    ExpectNear(ArrayOf(Build({0, 0, 0, 0, 0, 90, 2, 1, 1})), {0, -1, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "scaled");

    // Any angles: RotationY . RotationX . RotationZ with column j times scale j, then translation.
    const float rx = 25, ry = -70, rz = 140, s[3] = {2, 3, 0.5f};
    SMatrix44 x, y, z, yx, rotation;
    Matrix_BuildRotationX(&x, rx);
    Matrix_BuildRotationY(&y, ry);
    Matrix_BuildRotationZ(&z, rz);
    // Rotations do not commute, so the order Y, X, Z is part of what is being checked; with row
    // vectors the Y rotation acts on a point first.
    Matrix_Multiply(&yx, y, x);
    Matrix_Multiply(&rotation, yx, z);
    // Starting from zeros leaves the fourth column of the upper three rows at 0; the loop fills
    // only the 3 by 3 part.
    std::vector<double> expected(16, 0.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) expected[r * 4 + c] = rotation.m[r * 4 + c] * s[c];
    // The position goes in unscaled: 1, 2, 3 stay as they are although the columns above were
    // multiplied by 2, 3 and 0.5.
    expected[12] = 1, expected[13] = 2, expected[14] = 3, expected[15] = 1;
    ExpectNear(ArrayOf(Build({1, 2, 3, rx, ry, rz, s[0], s[1], s[2]})), expected, "general");

    SMatrix44 m;
    const float eye[3] = {1, 2, 3}, at[3] = {4, 6, 3}, up[3] = {0, 0, 1};
    // From here the expected values come from the library function given the same inputs, so these
    // checks cover how the arguments are passed on rather than the formulas themselves.
    Matrix_BuildLookAt(&m, eye, at, up);
    ExpectNear(ArrayOf(Call("matrix_build_lookat", {Num(1), Num(2), Num(3), Num(4), Num(6), Num(3), Num(0), Num(0), Num(1)})),
               std::vector<double>(m.m, m.m + 16), "lookat");
    Matrix_BuildOrtho(&m, 640, 480, 1, 100);
    ExpectNear(ArrayOf(Call("matrix_build_projection_ortho", {Num(640), Num(480), Num(1), Num(100)})),
               std::vector<double>(m.m, m.m + 16), "ortho");
    Matrix_BuildPerspective(&m, 4, 3, 1, 100);
    ExpectNear(ArrayOf(Call("matrix_build_projection_perspective", {Num(4), Num(3), Num(1), Num(100)})),
               std::vector<double>(m.m, m.m + 16), "perspective");
    // The library function takes radians while the script passes degrees, hence the conversion on
    // this side only.
    Matrix_BuildPerspectiveFov(&m, 60 * kDegToRad, 1.5f, 1, 100);
    ExpectNear(ArrayOf(Call("matrix_build_projection_perspective_fov", {Num(60), Num(1.5), Num(1), Num(100)})),
               std::vector<double>(m.m, m.m + 16), "fov");
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A zero width, or near equal to far below, would mean dividing by zero; these builders answer
    // with the identity instead. The perspective builders raise an error for a zero width, field
    // of view or aspect, as the last test shows.
    ExpectNear(ArrayOf(Call("matrix_build_projection_ortho", {Num(0), Num(480), Num(1), Num(100)})), identity, "ortho 0");
    ExpectNear(ArrayOf(Call("matrix_build_projection_perspective_fov", {Num(60), Num(1), Num(5), Num(5)})), identity,
               "fov near = far");
}

TEST_F(MatrixBuiltins, MultiplyAppliesTheFirstArgumentFirstAndTransformsPoints) {
    const std::string t = Matrix(Translation(10, 0, 0)), s = Matrix(Scale(2));
    // (1, 2, 3) scaled, then moved: (12, 4, 6); moved, then scaled: (22, 4, 6).
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_multiply", {s, t}), Num(1), Num(2), Num(3)})),
               {12, 4, 6}, "s.t");
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_multiply", {t, s}), Num(1), Num(2), Num(3)})),
               {22, 4, 6}, "t.s");
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_build_identity"), Num(1), Num(2), Num(3)})),
               {1, 2, 3}, "identity");
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {t, Num(1), Num(2), Num(3)})), {11, 2, 3}, "translation");
    // No division by w.
    SMatrix44 w = IdentityMatrix();
    // Element 3 feeds x into w, so w becomes 1 + 5 * 1 = 6 for this point. A division would return
    // a sixth of each coordinate.
    w.m[3] = 5;
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Matrix(w), Num(1), Num(2), Num(3)})), {1, 2, 3}, "w");
}

TEST_F(MatrixBuiltins, MatrixStackComposesPushedTransformsFirst) {
    // Before any clear the base holds zeros.
    EXPECT_EQ(ArrayOf(Call("matrix_stack_top")), std::vector<double>(16, 0.0));
    // Empty means no pushed levels; the base can still be read as the top.
    EXPECT_EQ(NumberOf(Call("matrix_stack_is_empty")), 1);

    // Needed before the pushes: they multiply onto the top, and a base of zeros would turn each
    // product into zeros.
    Eval(Call("matrix_stack_clear"));
    Eval(Call("matrix_stack_push", {Matrix(Translation(5, 0, 0))}));
    Eval(Call("matrix_stack_push", {Matrix(Scale(2))}));
    EXPECT_EQ(NumberOf(Call("matrix_stack_is_empty")), 0);
    // S applies first, then T: (1, 0, 0) -> (2, 0, 0) -> (7, 0, 0).
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_stack_top"), Num(1), Num(0), Num(0)})), {7, 0, 0},
               "S then T");
    // A push without a matrix copies the top; pops come back through the levels.
    Eval(Call("matrix_stack_push"));
    // The depth counts pushes, so the copied level counts like the other two.
    EXPECT_EQ(g_MatrixStack.depth, 3);
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_stack_top"), Num(1), Num(0), Num(0)})), {7, 0, 0},
               "copy");
    // Replaces the top level instead of multiplying onto it: the result (1, 1, 0) carries no trace
    // of the scale or of the move by 5.
    Eval(Call("matrix_stack_set", {Matrix(Translation(0, 1, 0))}));
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_stack_top"), Num(1), Num(0), Num(0)})), {1, 1, 0},
               "set");
    // The first pop drops the overwritten copy and the second drops the combined level. T alone is
    // left, so 1 + 5 = 6, which also shows that the set touched no level below the top.
    Eval(Call("matrix_stack_pop"));
    Eval(Call("matrix_stack_pop"));
    ExpectNear(ArrayOf(Call("matrix_transform_vertex", {Call("matrix_stack_top"), Num(1), Num(0), Num(0)})), {6, 0, 0},
               "T");
    Eval(Call("matrix_stack_pop"));
    EXPECT_EQ(NumberOf(Call("matrix_stack_is_empty")), 1);

    // Popping the empty stack makes the base the identity.
    g_MatrixStack = SMatrixStack();
    // Popping with nothing pushed raises no error and the depth stays at 0 instead of going
    // negative. The stack was just rebuilt with a base of zeros, so the identity read below can
    // only come from this pop.
    EXPECT_EQ(Show(Call("matrix_stack_pop")), "undefined");
    EXPECT_EQ(g_MatrixStack.depth, 0);
    ExpectNear(ArrayOf(Call("matrix_stack_top")), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "base");
    EXPECT_EQ(NumberOf(Call("matrix_stack_is_empty")), 1);

    // Fifty pushes fit; the fifty-first is refused and changes nothing.
    for (int i = 0; i < 50; ++i) Eval(Call("matrix_stack_push"));
    // The base is not counted, so fifty levels fit above it.
    EXPECT_EQ(g_MatrixStack.depth, 50);
    EXPECT_EQ(ErrorOf(Call("matrix_stack_push", {Matrix(Scale(3))})), "matrix_stack_push() - stack is full");
    EXPECT_EQ(g_MatrixStack.depth, 50);
}

TEST_F(MatrixBuiltins, BadArgumentsRaiseTheirMessages) {
    // One element short of a full matrix, the nearest length that has to be refused.
    const std::string short15 = Numbers(std::vector<double>(15, 1.0)), good = Matrix(IdentityMatrix());
    struct Case {
        std::string call;
        const char* message;
    };
    // Types 3 and -1 lie just outside the valid 0 to 2. Most builtins tell a value that is no
    // array from an array that is too short, so both kinds appear, each with its own message.
    const Case cases[] = {
        {Call("matrix_get", {Num(3)}), "Illegal matrix type"},
        {Call("matrix_get", {Num(-1)}), "Illegal matrix type"},
        {Call("matrix_set", {Num(3), good}), "Illegal matrix type"},
        {Call("matrix_set", {Num(0), short15}), "Illegal matrix"},
        {Call("matrix_set", {Num(0), Num(5)}), "Illegal argument type, expecting matrix"},
        // Without its matrix argument: refused, nothing past the arguments is read.
        {Call("matrix_set", {Num(0)}), "Illegal argument type, expecting matrix"},
        {Build({0, 0, 0, 0, 0, 0, 1, 1}), "Illegal argument count or type"},
        {Call("matrix_build_projection_perspective", {Num(0), Num(3), Num(1), Num(10)}),
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {Call("matrix_build_projection_perspective_fov", {Num(60), Num(0), Num(1), Num(10)}),
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {Call("matrix_multiply", {good, good, good}), "Illegal argument count expected 2 got 3"},
        {Call("matrix_multiply", {good, Num(1)}), "Illegal argument type expected array"},
        {Call("matrix_multiply", {short15, good}), "Illegal matrix expected array with 16 elements"},
        {Call("matrix_transform_vertex", {Num(1), Num(1), Num(2), Num(3)}), "Illegal argument type"},
        // A short array is refused rather than read past its end.
        {Call("matrix_transform_vertex", {short15, Num(1), Num(2), Num(3)}), "Illegal matrix"},
        {Call("matrix_stack_push", {Num(2)}), "matrix_stack_push() - argument must be matrix"},
        {Call("matrix_stack_push", {short15}), "matrix_stack_push() - matrix not valid"},
        {Call("matrix_stack_set"), "matrix_stack_set() - expects matrix"},
        {Call("matrix_stack_set", {short15}), "matrix_stack_set() - Illegal matrix"},
    };
    // This fixture does not clear the recording in a SetUp of its own, so it is done here;
    // otherwise earlier calls could show up in the empty text expected below.
    g_Recording.Clear();
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
    // Nothing reached the back end and the stack did not move.
    EXPECT_EQ(g_Recording.Text(), "");
    EXPECT_EQ(g_MatrixStack.depth, 0);
}

}  // namespace
}  // namespace gputest_builtins
