#pragma once
// The regional PDF form's writer, loaded from the tool's module beside its executable
// (tools/pdf_form_module.cpp) by the one command that writes that form.

#include <memory>

namespace kavlo::platform {
class SharedLibrary;
}

namespace kavlo::tool {

// Loads the module, starts its offscreen Qt Gui application and registers its writer as the plan's form
// writer (contest::set_form_writer); the destructor takes the writer back and ends the application.
// std::runtime_error with a Japanese message when the module cannot be loaded.
class PdfFormWriter {
  public:
    PdfFormWriter();
    ~PdfFormWriter();
    PdfFormWriter(const PdfFormWriter&) = delete;
    PdfFormWriter& operator=(const PdfFormWriter&) = delete;

  private:
    std::unique_ptr<platform::SharedLibrary> module_;
    void (*close_)() = nullptr;
};

}  // namespace kavlo::tool
