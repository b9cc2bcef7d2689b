#pragma once

#include "platform/Log.h"
#include "engine/RenderRequest.h"

#include <string>

// The build procedure shared by the scene's shader programs: both stages are
// compiled lazily on first use ("#version 120", the variant's defines, then
// the body), linked and validated; a stage is compiled again when the
// request's variant changes; a program that failed once stays failed and
// answers false at once, silently, from then on.
//
// A holder derives from this, names its GLSL bodies, its variant rules and
// the locations it looks up after linking. Objects may be constructed before
// a context exists; GL objects are made by Build and freed by Release, both on
// the thread where the context is current. The destructor makes no GL calls.
class CShaderProgram {
public:
    enum class Stage { Vertex, Fragment };

    // `tag` is the word in the stage messages ("map" gives "Compiling map
    // vertex shader..."); `linkMessage` is logged before linking, together
    // with "Linking done." after it; null logs neither.
    CShaderProgram(LogFunction log, const char* tag, const char* linkMessage);
    virtual ~CShaderProgram() = default;
    CShaderProgram(const CShaderProgram&) = delete;
    CShaderProgram& operator=(const CShaderProgram&) = delete;

    // Makes sure the program exists for this request's variant, building what
    // is missing. Called before every use, every frame. False once failed.
    bool Build(const CRenderRequest& request);

    // Makes the program current (nothing when there is none).
    void Use() const;

    // Deletes the program and shader objects (context current). Keeps the
    // failure flag: a holder that failed stays failed.
    void Release();

    void SetLogFunction(LogFunction log) { m_log = log ? log : CurrentLogFunction(); }

    bool failed() const { return m_failed; }
    unsigned int program() const { return m_program; }
    const CRenderRequest& builtFor() const { return m_builtFor; }

    // The three GL steps, usable on their own. Each returns 0 / false on
    // failure; the object of a failed step is deleted.
    static unsigned int CompileShader(LogFunction log, unsigned int type, const std::string& source);
    static unsigned int LinkProgram(LogFunction log, unsigned int vertexShader, unsigned int fragmentShader);
    static bool ValidateProgram(LogFunction log, unsigned int program);

protected:
    // GLSL body of a stage, without the version line or defines.
    virtual const char* Body(Stage stage) const = 0;

    // "#define NAME 1\n" lines of the variant that `request` asks for, in
    // their fixed order. Default: none.
    virtual std::string Defines(Stage stage, const CRenderRequest& request) const;

    // True when `request` needs a different variant of the stage than the one
    // built for `builtFor`. Default: the program has one variant.
    virtual bool VariantChanged(Stage stage, const CRenderRequest& request, const CRenderRequest& builtFor) const;

    // After a successful link and validation: look up the attribute and
    // uniform locations (-1 for names the program lacks).
    virtual void LookUpLocations(unsigned int program) = 0;

    // After the new program was made current and the previous one deleted:
    // recreate companion objects (sampler bindings and the like) for it.
    // Default: none.
    virtual void CreateCompanions(unsigned int program);

    LogFunction m_log;

private:
    bool CompileStage(Stage stage, const CRenderRequest& request, unsigned int& shader);

    const char* m_tag;
    const char* m_linkMessage;
    bool m_failed = false;
    unsigned int m_vertexShader = 0;
    unsigned int m_fragmentShader = 0;
    unsigned int m_program = 0;
    CRenderRequest m_builtFor;
};
