// The shared build procedure of the shader program holders, with small test
// programs: lazy compilation, defines, variant recompilation, sticky failure.
#include "GLTestContext.h"
#include "engine/ShaderProgram.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Both a_Position and u_MVPMatrix feed gl_Position, so the linker keeps them active and they have
// real locations. v_shade must be written here because the fragment body reads it.
const char* const kVertexBody = "attribute vec4 a_Position;\n"
                                "uniform mat4 u_MVPMatrix;\n"
                                "varying float v_shade;\n"
                                "void main() { v_shade = 1.0; gl_Position = u_MVPMatrix * a_Position; }\n";

// Compiles only when the variant's define supplies SHADE.
const char* const kFragmentBody = "varying float v_shade;\n"
                                  "void main() { gl_FragColor = vec4(SHADE * v_shade); }\n";

// Shaped like the map holder: both stages depend on `spherical`, the fragment
// stage also on `simpleShadows`.
class CTestProgram : public CShaderProgram {
public:
    // The default arguments give a program that builds; the tests swap in one bad body, or a null
    // link message, to reach the other paths. Only the pointers are kept, so the texts must
    // outlive the object, as string literals do.
    explicit CTestProgram(const char* linkMessage = "Linking program...", const char* fragmentBody = kFragmentBody,
                          const char* vertexBody = kVertexBody)
        : CShaderProgram(&LogCapture::Write, "test", linkMessage), m_vertex(vertexBody), m_fragment(fragmentBody)
    {
    }

    // GL answers -1 for a name it does not find and zero or more for one it does. A field still at
    // -2 therefore shows that LookUpLocations never ran.
    int positionLocation = -2;
    int mvpLocation = -2;
    int missingLocation = -2;
    int companionsMade = 0;
    unsigned int currentAtCompanions = 0;

protected:
    const char* Body(Stage stage) const override { return stage == Stage::Vertex ? m_vertex : m_fragment; }

    // SHADE goes to the fragment stage alone, whose body cannot compile without it.
    std::string Defines(Stage stage, const CRenderRequest& r) const override
    {
        std::string defines;
        if (stage == Stage::Fragment)
            defines += r.simpleShadows ? "#define SHADE 0.5\n" : "#define SHADE 1.0\n";
        // Neither body reads FLAT. It only makes the source text of both stages depend on
        // spherical.
        if (!r.spherical)
            defines += "#define FLAT 1\n";
        return defines;
    }

    // Has to test the same fields that Defines reads for that stage, or a change would leave a
    // program built from old defines in use. For example, when only simpleShadows differs, the
    // answer is false for the vertex stage and true for the fragment stage.
    bool VariantChanged(Stage stage, const CRenderRequest& r, const CRenderRequest& built) const override
    {
        return r.spherical != built.spherical || (stage == Stage::Fragment && r.simpleShadows != built.simpleShadows);
    }

    void LookUpLocations(unsigned int program) override
    {
        positionLocation = glGetAttribLocation(program, "a_Position");
        mvpLocation = glGetUniformLocation(program, "u_MVPMatrix");
        missingLocation = glGetUniformLocation(program, "u_notThere");
    }

    void CreateCompanions(unsigned int) override
    {
        // The counter shows whether a later Build repeats this step, and the GL query records
        // which program was current at the time of the call.
        ++companionsMade;
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        currentAtCompanions = static_cast<unsigned int>(current);
    }

private:
    const char* m_vertex;
    const char* m_fragment;
};

class ShaderProgramTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running without a context. Clearing the log
    // afterwards lets each test compare complete lists of lines from its own start.
    void SetUp() override
    {
        ASSERT_TRUE(m_gl.Begin(4, 4));
        LogCapture::Clear();
    }
    // The tests call Release in their bodies, which run before this, so the GL deletions still
    // have their context.
    void TearDown() override { m_gl.End(); }

    // The log lines without the validation report, whose text is the driver's.
    static Lines TakeLines()
    {
        Lines lines;
        // Take empties the log as well as returning it, so a second call reports only what was
        // written since. rfind with position 0 can match only at the start of the line, which
        // makes it a prefix test.
        for (auto& line : LogCapture::Take())
            if (line.rfind("Results of validating program: ", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    GLTestContext m_gl;
};

TEST_F(ShaderProgramTest, FirstBuildCompilesLinksAndMakesCurrentLaterBuildsDoNothing)
{
    CTestProgram program;
    CRenderRequest request;
    ASSERT_TRUE(program.Build(request));

    // Snapshot leaves the log in place, so TakeLines below can still read the same lines.
    const Lines all = LogCapture::Snapshot();
    // Four fixed lines plus the validation report, which comes between the two linking lines and
    // so has index 3. Stopping here on a wrong count keeps the indexing below in range.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3].rfind("Results of validating program: 1\nLog: ", 0), 0u) << all[4];
    EXPECT_EQ(TakeLines(), (Lines{"Compiling test vertex shader...", "Compiling test fragment shader...",
                                  "Linking program...", "Linking done."}));

    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_NE(program.program(), 0u);
    EXPECT_EQ(static_cast<unsigned int>(current), program.program());
    EXPECT_EQ(program.currentAtCompanions, program.program()) << "companions are made for the current program";
    EXPECT_GE(program.positionLocation, 0);
    EXPECT_GE(program.mvpLocation, 0);
    EXPECT_EQ(program.missingLocation, -1);

    const unsigned int name = program.program();
    // VariantChanged ignores clouds, so this change must not rebuild anything. The new path must
    // still show up in builtFor, which means the stored request is refreshed even when no stage is
    // compiled.
    request.clouds = "/elsewhere/clouds.jpg";
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(program.Build(request));
    EXPECT_TRUE(LogCapture::Take().empty());
    EXPECT_EQ(program.program(), name);
    EXPECT_EQ(program.companionsMade, 1);
    EXPECT_EQ(program.builtFor().clouds, request.clouds);
    program.Release();
}

TEST_F(ShaderProgramTest, VariantChangeRecompilesOnlyTheStagesThatDependOnIt)
{
    const Lines both = {"Compiling test vertex shader...", "Compiling test fragment shader...", "Linking program...",
                        "Linking done."};
    const Lines fragmentOnly = {"Compiling test fragment shader...", "Linking program...", "Linking done."};
    // The expected lines do double duty: an empty list also means that the program name must stay
    // the same.
    struct Step {
        const char* what;
        int spherical;
        bool simpleShadows;
        const char* clouds;
        Lines expected;
    };
    // One holder goes through the rows in order, so each row is judged against the request of the
    // row before it, and reordering them changes the expected lines.
    const Step steps[] = {
        {"first build, flat", 0, false, "", both},
        {"flat to spherical", 1, false, "", both},
        {"simpleShadows alone", 1, true, "", fragmentOnly},
        {"clouds alone", 1, true, "/tmp/clouds.jpg", {}},
        {"spherical back to flat", 0, true, "/tmp/clouds.jpg", both},
    };

    CTestProgram program;
    // Zero is never the name of a program, so the first build passes the "relinked" check too.
    unsigned int previous = 0;
    for (const Step& step : steps) {
        CRenderRequest request;
        request.spherical = step.spherical;
        request.simpleShadows = step.simpleShadows;
        request.clouds = step.clouds;
        ASSERT_TRUE(program.Build(request)) << step.what;
        EXPECT_EQ(TakeLines(), step.expected) << step.what;
        if (step.expected.empty())
            EXPECT_EQ(program.program(), previous) << step.what;
        else
            EXPECT_NE(program.program(), previous) << step.what << ": relinked";
        previous = program.program();
        EXPECT_TRUE(glIsProgram(previous)) << step.what;
    }
    program.Release();
    glUseProgram(0); // a current program is only flagged for deletion
    EXPECT_FALSE(glIsProgram(previous));
}

TEST_F(ShaderProgramTest, FailedBuildsLogOnceAndStaySilentlyFailed)
{
    struct Case {
        const char* what;
        const char* fragment;
        const char* vertex;
        Lines expected;
    };
    // In each row "Compile failed!" is the last line, whichever step went wrong. The linking line
    // appears only when both stages compiled, and a link failure names no stage. In the third row
    // the fragment stage reads a varying that the vertex stage does not declare, which only the
    // linker can notice.
    const Case cases[] = {
        {"fragment does not compile",
         "void main() { gl_FragColor = undefinedThing; }\n",
         kVertexBody,
         {"Compiling test vertex shader...", "Compiling test fragment shader...",
          "Compiling test fragment shader failed!", "Compile failed!"}},
        {"vertex does not compile; the fragment stage is still tried",
         kFragmentBody,
         "void main() { gl_Position = nothing; }\n",
         {"Compiling test vertex shader...", "Compiling test vertex shader failed!",
          "Compiling test fragment shader...", "Compile failed!"}},
        {"stages compile but do not link (varying never written)",
         "varying float v_other;\nvoid main() { gl_FragColor = vec4(SHADE * v_other); }\n",
         kVertexBody,
         {"Compiling test vertex shader...", "Compiling test fragment shader...", "Linking program...",
          "Compile failed!"}},
    };
    for (const Case& c : cases) {
        // Failure sticks to the holder, so each case needs a new one.
        CTestProgram program("Linking program...", c.fragment, c.vertex);
        CRenderRequest request;
        EXPECT_FALSE(program.Build(request)) << c.what;
        EXPECT_TRUE(program.failed()) << c.what;
        EXPECT_EQ(TakeLines(), c.expected) << c.what;
        EXPECT_EQ(program.program(), 0u) << c.what;

        request.spherical = 1; // even a variant change builds nothing now
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_FALSE(program.Build(request)) << c.what;
        EXPECT_TRUE(LogCapture::Take().empty()) << c.what;
        program.Release();
        // Release frees GL objects but does not reset the failed state, so a holder cannot be
        // revived this way.
        EXPECT_FALSE(program.Build(request)) << c.what << ": failure outlives Release";
    }
}

TEST_F(ShaderProgramTest, HolderWithoutLinkMessageLogsNoLinkingLines)
{
    // A null link message drops both "Linking program..." and "Linking done.", leaving the two
    // compile lines and the report: three in the full log, two after filtering.
    CTestProgram program(nullptr);
    ASSERT_TRUE(program.Build(CRenderRequest()));
    const Lines all = LogCapture::Snapshot();
    EXPECT_EQ(TakeLines(), (Lines{"Compiling test vertex shader...", "Compiling test fragment shader..."}));
    EXPECT_EQ(all.size(), 3u) << "the validation report is still written";
    program.Release();
}

} // namespace
