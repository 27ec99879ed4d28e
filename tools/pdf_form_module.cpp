// The regional PDF form's writer as a module of kavlo-tool, loaded only by the command that writes that
// form (tools/pdf_form.h): the form draws with Qt Gui and renders with Qt Pdf, whose libraries would
// otherwise be mapped and bound at every start of the tool. The module holds the writer alone; what it
// calls of the contest and store code is the tool's own, exported by the tool's executable, so there is
// one copy of that code and of its static state.

#include <memory>

#include "contest/submission/toyama_pdf.h"

namespace {

// Lives from the opening to the closing of the form writer.
std::unique_ptr<kavlo::contest::toyama_pdf::OffscreenGui> pdf_form_gui;

}  // namespace

// Starts an offscreen Qt Gui application (fonts and painting without a display) and returns the form
// writer for the submission plan.
extern "C" __attribute__((visibility("default"))) kavlo::contest::FormWriter kavlo_pdf_form_open() {
    if (!pdf_form_gui) pdf_form_gui = std::make_unique<kavlo::contest::toyama_pdf::OffscreenGui>();
    return &kavlo::contest::toyama_pdf::render;
}

// Ends the application started by kavlo_pdf_form_open.
extern "C" __attribute__((visibility("default"))) void kavlo_pdf_form_close() { pdf_form_gui.reset(); }
