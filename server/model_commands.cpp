/*
 * Carries out the list, pull and remove commands for models and turns their outcome into an exit
 * code. Each run builds its own ModelStore from the models folder and the environment, so a
 * malformed hub variable stops even a listing. Results go to out, while errors and the progress
 * display go to err. The helpers let exceptions pass, and run_models_command catches them and
 * returns 1.
 */
#include "server/model_commands.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "server/model_conversion.h"
#include "server/model_store.h"
#include "server/server_secret.h"
#include "server/terminal_progress.h"

namespace tavaro::server {
namespace {

// Text that fills or exceeds the width still gets one space, so neighbouring cells never touch.
// With width 10, six characters get four spaces, and ten characters become eleven.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::size_t name_width(const std::vector<StoredModel>& models) {
    // The column is at least 22 wide and leaves two spaces after the longest stored name: 25
    // characters give 27. Known models are not measured, so a longer name there shifts the rest of
    // its row.
    std::size_t width = 22;
    for (const auto& m : models) {
        width = std::max(width, m.name.size() + 2);
    }
    return width;
}

// Columns padded with spaces, and none left at the end of the line.
void print_row(std::ostream& out, const std::vector<std::string>& cells,
               const std::vector<std::size_t>& widths) {
    std::string line = "  ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        line += i < widths.size() ? padded(cells[i], widths[i]) : cells[i];
    }
    // An empty last cell leaves the padding of the one before it, which is cut here. If the whole
    // line is blank, find_last_not_of gives npos, npos + 1 wraps to 0 and the line is emptied.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
}

int list_models(const ModelStore& store, std::ostream& out) {
    const auto models = store.stored();
    const std::vector<std::size_t> widths = {name_width(models), 10};
    out << "Installed in " << store.models_dir().string() << ":\n";
    if (models.empty()) {
        out << "  (none yet: `tavaro-server models pull` fetches " << store.default_model()
            << ")\n";
    }
    for (const auto& m : models) {
        const std::string size = describe_bytes(m.bytes_on_disk);
        if (!m.complete) {
            print_row(
                out,
                {m.name, size, "unfinished: `tavaro-server models pull " + m.name + "` resumes it"},
                widths);
            continue;
        }
        std::string gguf;
        for (const auto& w : m.gguf_weights) {
            gguf += (gguf.empty() ? "" : ", ") + w;
        }
        // These rows have a third width because the default mark follows the weights. "GGUF: none"
        // has 10 characters and is padded to 12, while a longer list pushes the mark to the right.
        print_row(out,
                  {m.name, size, "GGUF: " + (gguf.empty() ? std::string("none") : gguf),
                   m.name == store.default_model() ? "(default)" : ""},
                  {widths[0], widths[1], 12});
    }
    out << (store.hub().offline ? "Known models (HF_HUB_OFFLINE: sizes not asked):\n"
                                : "Available from " + store.hub().endpoint + ":\n");
    for (const auto& k : store.known_models()) {
        // The size may be absent, so download_bytes is tested before it is dereferenced.
        print_row(out,
                  {k.name, k.download_bytes ? describe_bytes(*k.download_bytes) : "size unknown",
                   k.name == store.default_model() ? "(default)" : ""},
                  widths);
    }
    return 0;
}

int pull_model(ModelStore& store, const Invocation& inv, std::ostream& out, std::ostream& err,
               bool err_is_terminal) {
    const std::string name = inv.model_name.empty() ? store.default_model() : inv.model_name;
    PullOptions options;
    // Has to come before the converter is made, since model_converter is given options.weights.
    // Without weights on the command line, the default in PullOptions stays in force for both.
    if (!inv.model_weights.empty()) {
        options.weights = inv.model_weights;
    }
    if (!inv.model_hub_files_only) {
        options.convert = model_converter(options.weights);
    }
    TerminalProgress display(err, err_is_terminal, store.hub().progress_bars);
    // The display goes before the store does, also when the pull throws.
    struct Detach {
        DownloadProgress& progress;
        // Locals are destroyed in reverse order, so this runs while display still exists and
        // removes the listener that refers to it. Declaring detach ahead of display would leave a
        // moment with a dangling reference.
        ~Detach() { progress.set_listener({}); }
    } detach{store.progress()};
    store.progress().set_listener([&display](const DownloadSnapshot& s) { display.show(s); });
    const PullResult r = store.pull(name, options);
    out << r.summary << "\n";
    return 0;
}

}  // namespace

int run_models_command(const Invocation& inv, std::ostream& out, std::ostream& err,
                       bool err_is_terminal) {
    try {
        // Built inside the try block because from_environment() throws on an unusable value, which
        // is then reported like any other error.
        ModelStore store(inv.options.models_dir, HubSettings::from_environment());
        switch (inv.kind) {
            case Invocation::Kind::models_list:
                return list_models(store, out);
            case Invocation::Kind::models_pull:
                // Only a pull calls this, and it does so first, so a failure here ends the command
                // before anything is fetched.
                ensure_data_dir(inv.options.data_dir);
                return pull_model(store, inv, out, err, err_is_terminal);
            case Invocation::Kind::models_remove:
                // A false result is treated as the model not being there, and gives exit code 1 so
                // that scripts can tell it from a removal.
                if (!store.remove(inv.model_name)) {
                    err << "tavaro-server: " << inv.model_name << " is not in "
                        << store.models_dir().string() << "\n";
                    return 1;
                }
                out << "removed " << inv.model_name << "\n";
                return 0;
            default:
                err << "tavaro-server: not a models command\n";
                return 2;
        }
    } catch (const std::exception& e) {
        err << "tavaro-server: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tavaro::server
