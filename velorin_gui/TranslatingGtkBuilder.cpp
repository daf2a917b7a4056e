/*
 * Loads a GTK UI definition and then puts translated texts into the objects built from it. The
 * constructor lets GtkBuilder create the objects, then translate() reads the same file again as
 * XML and walks its elements. Translatable list entries go to translate_item(), which rewrites
 * cells in the list's model; translatable properties of objects with an id go to
 * translate_property(), which picks a setter from a fixed table by property name and class. The
 * objects must exist before the walk, since it finds them by builder id.
 */
#include "velorin_gui/TranslatingGtkBuilder.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "velorin_store/logging.h"
#include "velorin_store/translation.h"

namespace fs = std::filesystem;

namespace {

// The setters of the properties that carry texts, by property name and class: GTK's C
// interface has no lookup of a setter by name, so the setters that a UI definition can
// reach are listed here, most derived class first where two classes share a name.
struct Setter {
    std::string_view property;
    GType (*type)();
    std::function<void(GObject*, const char*)> set;
};

const std::vector<Setter>& setters() {
    static const std::vector<Setter> table{
        {"label", gtk_label_get_type, [](GObject* o, const char* t) { gtk_label_set_label(GTK_LABEL(o), t); }},
        {"label", gtk_button_get_type, [](GObject* o, const char* t) { gtk_button_set_label(GTK_BUTTON(o), t); }},
        {"label", gtk_frame_get_type, [](GObject* o, const char* t) { gtk_frame_set_label(GTK_FRAME(o), t); }},
        {"label", gtk_menu_item_get_type,
         [](GObject* o, const char* t) { gtk_menu_item_set_label(GTK_MENU_ITEM(o), t); }},
        {"label", gtk_expander_get_type, [](GObject* o, const char* t) { gtk_expander_set_label(GTK_EXPANDER(o), t); }},
        {"text", gtk_label_get_type, [](GObject* o, const char* t) { gtk_label_set_text(GTK_LABEL(o), t); }},
        {"text", gtk_entry_get_type, [](GObject* o, const char* t) { gtk_entry_set_text(GTK_ENTRY(o), t); }},
        {"text", gtk_text_buffer_get_type,
         [](GObject* o, const char* t) { gtk_text_buffer_set_text(GTK_TEXT_BUFFER(o), t, -1); }},
        {"text", gtk_progress_bar_get_type,
         [](GObject* o, const char* t) { gtk_progress_bar_set_text(GTK_PROGRESS_BAR(o), t); }},
        {"title", gtk_window_get_type, [](GObject* o, const char* t) { gtk_window_set_title(GTK_WINDOW(o), t); }},
        {"title", gtk_tree_view_column_get_type,
         [](GObject* o, const char* t) { gtk_tree_view_column_set_title(GTK_TREE_VIEW_COLUMN(o), t); }},
        {"title", gtk_header_bar_get_type,
         [](GObject* o, const char* t) { gtk_header_bar_set_title(GTK_HEADER_BAR(o), t); }},
        {"subtitle", gtk_header_bar_get_type,
         [](GObject* o, const char* t) { gtk_header_bar_set_subtitle(GTK_HEADER_BAR(o), t); }},
        {"tooltip_text", gtk_widget_get_type,
         [](GObject* o, const char* t) { gtk_widget_set_tooltip_text(GTK_WIDGET(o), t); }},
        {"tooltip_markup", gtk_widget_get_type,
         [](GObject* o, const char* t) { gtk_widget_set_tooltip_markup(GTK_WIDGET(o), t); }},
        {"placeholder_text", gtk_entry_get_type,
         [](GObject* o, const char* t) { gtk_entry_set_placeholder_text(GTK_ENTRY(o), t); }},
        {"AtkObject::accessible-name", atk_object_get_type,
         [](GObject* o, const char* t) { atk_object_set_name(ATK_OBJECT(o), t); }},
    };
    return table;
}

// The first row wins whose name matches and whose class the object has or derives from. For "text"
// on a GtkEntry the GtkLabel row fails the type check and the GtkEntry row is taken;
// "tooltip_text" is listed for GtkWidget and so fits every widget.
const Setter* setter_of(GObject* object, std::string_view property) {
    for (const Setter& setter : setters())
        if (setter.property == property && G_TYPE_CHECK_INSTANCE_TYPE(object, setter.type()))
            return &setter;
    return nullptr;
}

bool is_translatable(const pugi::xml_node& node) {
    return std::string_view(node.attribute("translatable").value()) == "yes";
}

// pugixml also counts plain text as a child node, so the type is checked: a property holding just
// a text has a child but no child element.
bool has_child_elements(const pugi::xml_node& node) {
    for (const pugi::xml_node& child : node.children())
        if (child.type() == pugi::node_element)
            return true;
    return false;
}

// Every text cell of `store` equal to `text` becomes `translated`, ids and labels alike.
void replace_cells(GtkListStore* store, const std::string& text, const std::string& translated) {
    GtkTreeModel* model = GTK_TREE_MODEL(store);
    const int columns = gtk_tree_model_get_n_columns(model);
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        for (int column = 0; column < columns; ++column) {
            if (gtk_tree_model_get_column_type(model, column) != G_TYPE_STRING)
                continue;
            gchar* value = nullptr;
            // For a string column this hands back a newly allocated copy, or null for an unset
            // cell; `cell` frees the copy at the end of each pass, and a null cell is left alone.
            gtk_tree_model_get(model, &row, column, &value, -1);
            const owner::Text cell = owner::adopt_text(value);
            if (cell && text == cell.get())
                gtk_list_store_set(store, &row, column, translated.c_str(), -1);
        }
    }
}

} // namespace

TranslatingGtkBuilder::TranslatingGtkBuilder(const fs::path& glade_file, const char* domain)
    : builder_(owner::adopt(gtk_builder_new())) {
    // Set before loading, because GtkBuilder looks up translatable texts in this domain while it
    // reads the file.
    gtk_builder_set_translation_domain(builder_.get(), domain);
    GError* error = nullptr;
    if (!gtk_builder_add_from_file(builder_.get(), glade_file.c_str(), &error)) {
        const owner::Owned<GError> failure = owner::adopt(error);
        const std::string reason = failure ? failure->message : "unknown reason";
        throw std::runtime_error("The UI definition " + glade_file.string() + " cannot be loaded: " + reason);
    }
    glade_file_ = glade_file;
    translate();
}

GObject* TranslatingGtkBuilder::get_object(const char* id) const { return gtk_builder_get_object(builder_.get(), id); }

void TranslatingGtkBuilder::translate() {
    // The file is read a second time because the lookup needs each text as the definition spells
    // it, which the built objects may no longer hold once GtkBuilder has translated them.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(glade_file_.c_str());
    if (!parsed)
        throw std::runtime_error("The UI definition " + glade_file_.string() +
                                 " cannot be read as XML: " + parsed.description());
    recursive_xml_translate(document.document_element(), pugi::xml_node());
}

void TranslatingGtkBuilder::recursive_xml_translate(const pugi::xml_node& node, const pugi::xml_node& grand_parent) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (has_child_elements(child))
            recursive_xml_translate(child, node);
        if (!is_translatable(child))
            continue;
        // For an object that holds an "items" element with an "item" inside, this step has `node`
        // = items and `grand_parent` = the object, whose id names the list. A property counts only
        // when its object has an id; without one the object could not be looked up, and its text
        // stays as GtkBuilder set it.
        const std::string_view kind = child.name();
        if (kind == "item")
            translate_item(child, grand_parent);
        else if (kind == "property" && node.attribute("id") && child.attribute("name"))
            translate_property(child, node);
    }
}

void TranslatingGtkBuilder::translate_item(const pugi::xml_node& item, const pugi::xml_node& list) {
    const char* id = list.attribute("id").value();
    // pugixml gives an empty string for a missing attribute, so an absent id and an id unknown to
    // the builder both end in the exception below. It is thrown outside the try block and so ends
    // the whole walk, unlike a failure further down, which is logged and leaves the other items to
    // be translated.
    GObject* object = *id ? get_object(id) : nullptr;
    if (object == nullptr)
        throw std::runtime_error("The UI definition " + glade_file_.string() + " has a translatable item \"" +
                                 item.child_value() + "\" in a list without a builder id");
    const std::string text = item.child_value();
    try {
        GtkTreeModel* model = GTK_IS_COMBO_BOX(object) ? gtk_combo_box_get_model(GTK_COMBO_BOX(object)) : nullptr;
        if (!GTK_IS_LIST_STORE(model))
            throw std::runtime_error(std::string("the list \"") + id + "\" has no list of texts");
        replace_cells(GTK_LIST_STORE(model), text, translation::tr(text));
    } catch (const std::exception& failure) {
        logging::log_failure(failure, "could not translate the item \"" + text + "\"");
    }
}

void TranslatingGtkBuilder::translate_property(const pugi::xml_node& property, const pugi::xml_node& object_node) {
    const std::string translated = translation::tr(property.child_value());
    GObject* object = get_object(object_node.attribute("id").value());
    const Setter* setter = object ? setter_of(object, property.attribute("name").value()) : nullptr;
    // Reached when the builder has no object of that id or the table has no row for the property
    // and class; the object keeps the text it was loaded with, and the walk goes on.
    if (setter == nullptr) {
        SPDLOG_WARN("could not translate: {}", translated);
        return;
    }
    setter->set(object, translated.c_str());
}
