// Message boxes and input boxes, each in its own modal loop.
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "runtime/ui/ui_internal.h"

namespace rt {

using namespace detail;

namespace {

// The answer is a delay in milliseconds before the box closes itself; a negative one leaves it to
// the user. Queued answers are used up in order, then the default applies.
int next_box_answer() {
    auto& s = rt_state();
    if (!s.box_queue.empty()) {
        int v = s.box_queue.front();
        s.box_queue.erase(s.box_queue.begin());
        return v;
    }
    return s.default_box_answer;
}

void record_box(const Text& text, int style, const std::optional<Text>& title, bool input) {
    auto& s = rt_state();
    seam::BoxRecord b{text, style, title, s.clock.elapsed(), input};
    s.box_log.push_back(b);
    // With RT_BOX_LOG set, each box also appends a line of style, title ("-" for none) and text,
    // separated by tabs. The file is closed again before the box opens.
    if (const char* log = std::getenv("RT_BOX_LOG"); log && *log) {
        if (FILE* f = std::fopen(log, "ab")) {
            std::string line = std::to_string(style) + "\t" + (title ? utf8_of(*title) : std::string("-")) + "\t" +
                               utf8_of(text) + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace

void show_message_box(const Text& text, int style, const std::optional<Text>& title) {
    auto& s = rt_state();
    if (s.exiting) leave_for_exit();
    record_box(text, style, title, false);
    QMessageBox box;
    box.setIcon(style == error_icon ? QMessageBox::Critical
                : style == information_icon ? QMessageBox::Information : QMessageBox::NoIcon);
    box.setText(q(text));
    box.setWindowTitle(title ? q(*title) : QApplication::applicationName());
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    int answer = next_box_answer();
    // The timer fires inside the loop that exec() runs. Having the box as its context, it is
    // dropped if the user closes the box first.
    if (answer >= 0) QTimer::singleShot(answer, &box, [&box] { box.done(QMessageBox::Ok); });
    // The box lives on the stack, so its pointer must leave the set before this function returns.
    // Other handlers can run during exec() and find it there.
    s.open_boxes.insert(&box);
    publish_lists();
    box.exec();
    s.open_boxes.erase(&box);
    after_nested_loop();
}

namespace {

// T and number must agree: Text with false, int with true. Returns 1 and writes *result when the
// dialog is accepted; otherwise returns 0 and leaves *result untouched.
template <class T>
int run_input_box(const Text& prompt, const Text& title, const Text& initial, T* result, bool number) {
    auto& s = rt_state();
    if (s.exiting) leave_for_exit();
    record_box(prompt, 0, title, true);
    QInputDialog dlg;
    dlg.setWindowTitle(q(title));
    dlg.setLabelText(q(prompt));
    dlg.setWindowModality(Qt::ApplicationModal);
    if (number) {
        dlg.setInputMode(QInputDialog::IntInput);
        dlg.setIntRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        // Takes the leading number of the text, so "12 items" starts at 12 and a text without one
        // at 0.
        dlg.setIntValue(text_to_int(initial));
    } else {
        dlg.setInputMode(QInputDialog::TextInput);
        dlg.setTextValue(q(initial));
    }
    std::optional<detail::InputAnswer> planned;
    // The planned answer is taken off the queue before the dialog opens, so a second input box
    // opened meanwhile gets the next one.
    if (!s.input_queue.empty()) {
        planned = s.input_queue.front();
        s.input_queue.erase(s.input_queue.begin());
    }
    if (planned) {
        QTimer::singleShot(planned->after_ms, &dlg, [&dlg, planned, number] {
            if (!planned->confirm) { dlg.reject(); return; }
            if (number) {
                // the whole-number entry takes what a person would type
                bool ok = false;
                // Unlike text_to_int, this needs the entire text to be a number: " 42 " is
                // accepted, while "42x" ends the dialog as cancelled.
                int v = QString::fromStdString(utf8_of(planned->value)).trimmed().toInt(&ok);
                if (!ok) { dlg.reject(); return; }
                dlg.setIntValue(v);
            } else {
                dlg.setTextValue(q(planned->value));
            }
            dlg.accept();
        });
    } else if (s.default_box_answer >= 0) {
        // With no planned answer, the default delay for message boxes applies here too, but it
        // cancels the dialog.
        QTimer::singleShot(s.default_box_answer, &dlg, [&dlg] { dlg.reject(); });
    }
    s.open_dialogs.insert(&dlg);
    publish_lists();
    int rc = dlg.exec();
    s.open_dialogs.erase(&dlg);
    after_nested_loop();
    if (rc != QDialog::Accepted) return 0;
    if constexpr (std::is_same_v<T, int>) *result = dlg.intValue();
    else *result = from_q(dlg.textValue());
    return 1;
}

}  // namespace

int input_box(const Text& prompt, const Text& title, const Text& initial, Text* result) {
    return run_input_box(prompt, title, initial, result, false);
}

int input_box(const Text& prompt, const Text& title, const Text& initial, int* result) {
    return run_input_box(prompt, title, initial, result, true);
}

}  // namespace rt
