/*
 * Reads the page's dialog options into a ChooseOptions, stopping at the first bad one.
 * read_choose_options takes the two flags and then hands each filter to read_filter with a label
 * giving its position. A failure at any depth is returned as it stands, so a caller gets complete
 * options or an error.
 */
#include "lib/bridge/choose_options.hpp"

#include "lib/base/json_args.hpp"

namespace kv {
namespace {

// A value that is no object is reported through `parent`; from there on a reader made for this
// filter words the errors.
Result<FileFilter> read_filter(const ArgumentReader& parent, const json& value, const std::string& label) {
    if (!value.is_object()) return parent.error(label, "{name, extensions} nesnesi olmalı");
    const ArgumentReader fields = parent.member_object(value, label);
    FileFilter filter;
    auto name = fields.text("name");
    if (!name) return name.failure();
    filter.name = std::move(name.value());
    auto extensions = fields.array("extensions", "metin dizisi olmalı");
    if (!extensions) return extensions.failure();
    const json& list = *extensions.value();
    for (std::size_t k = 0; k < list.size(); ++k) {
        const std::string ext_label = "extensions[" + std::to_string(k) + "]";
        if (!list[k].is_string()) return fields.error(ext_label, "metin olmalı");
        std::string ext = list[k].get<std::string>();
        // JSON can carry a NUL as an escape, and code taking a C string would end the extension
        // there.
        if (ext.find('\0') != std::string::npos) return fields.error(ext_label, "NUL karakteri içeremez");
        filter.extensions.push_back(std::move(ext));
    }
    return filter;
}

}  // namespace

Result<ChooseOptions> read_choose_options(const json& json_options) {
    const ArgumentReader args = ArgumentReader::for_operation(json_options, "dialog.choose");
    if (!json_options.is_object()) return args.error("options", "nesne olmalı");
    ChooseOptions out;
    auto multiple = args.optional_boolean("multiple");
    if (!multiple) return multiple.failure();
    out.multiple = multiple.value();
    auto directory = args.optional_boolean("directory");
    if (!directory) return directory.failure();
    out.directory = directory.value();
    // When no filters are found the list stays empty, which is not an error.
    if (args.find("filters")) {
        auto filters = args.array("filters", "{name, extensions} nesnelerinden bir dizi olmalı");
        if (!filters) return filters.failure();
        const json& list = *filters.value();
        for (std::size_t k = 0; k < list.size(); ++k) {
            // The position counts from 0: the second filter is "filters[1]", and its third
            // extension "extensions[2]".
            auto filter = read_filter(args, list[k], "filters[" + std::to_string(k) + "]");
            if (!filter) return filter.failure();
            out.filters.push_back(std::move(filter.value()));
        }
    }
    return out;
}

}  // namespace kv
