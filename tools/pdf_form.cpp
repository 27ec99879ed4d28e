/*
 * Loads the form-drawing module from the executable's folder, resolves its open and close
 * functions, and keeps the contest code's form writer set for as long as the object lives.
 */
#include "tools/pdf_form.h"

#include <stdexcept>
#include <string>

#include "contest/submission/contest_export.h"
#include "platform/files.h"
#include "platform/shared_library.h"
#include "store/kit/paths.h"

// The module's file name, beside the executable; the build names it (tools/CMakeLists.txt).
#ifndef KAVLO_PDF_FORM_MODULE
#define KAVLO_PDF_FORM_MODULE "kavlo-tool-pdf-form.so"
#endif

namespace kavlo::tool {

PdfFormWriter::PdfFormWriter() {
    const std::filesystem::path path = platform::executable_path().parent_path() / KAVLO_PDF_FORM_MODULE;
    try {
        module_ = std::make_unique<platform::SharedLibrary>(store::kit::path_utf8(path));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(
            "所定様式PDFの描画モジュールを読み込めません: " + store::kit::path_utf8(path) + "\n" + e.what());
    }
    auto* open = module_->function<contest::FormWriter()>("kavlo_pdf_form_open");
    close_ = module_->function<void()>("kavlo_pdf_form_close");
    contest::set_form_writer(open());
}

PdfFormWriter::~PdfFormWriter() {
    // The order matters: the writer is withdrawn before its application ends, and module_ is
    // destroyed only after this body, so close_ still points into a loaded library.
    contest::set_form_writer(nullptr);
    close_();
}

}  // namespace kavlo::tool
