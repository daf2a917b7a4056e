#pragma once
// A GTK builder over a UI definition that then sets every translatable text of the
// definition again through the installed translation, so the configured language shows
// whatever the system's own locale and whatever language support it has installed.

#include <filesystem>

#include <gtk/gtk.h>
#include <pugixml.hpp>

#include "velorin_gui/gtk_owners.h"

class TranslatingGtkBuilder {
public:
    // Sets the builder's translation domain to `domain`, loads `glade_file`, remembers its
    // path and translates. Throws std::runtime_error naming the file when it cannot be
    // loaded or parsed, and when a list with translatable items has no builder id.
    TranslatingGtkBuilder(const std::filesystem::path& glade_file, const char* domain);

    GtkBuilder* builder() const { return builder_.get(); }
    // The object of that builder id, or nullptr.
    GObject* get_object(const char* id) const;
    const std::filesystem::path& glade_file() const { return glade_file_; }

    // Parses the UI definition and walks it from its root element.
    void translate();
    // One step of the walk over the children of `node`, whose parent element is
    // `grand_parent` (empty for the root).
    void recursive_xml_translate(const pugi::xml_node& node, const pugi::xml_node& grand_parent);

private:
    void translate_item(const pugi::xml_node& item, const pugi::xml_node& list);
    void translate_property(const pugi::xml_node& property, const pugi::xml_node& object);

    owner::Owned<GtkBuilder> builder_;
    std::filesystem::path glade_file_;
};
