// The operator window as a screen reader sees it: every field and every star of the rating
// has an accessible name, its own or that of the caption tied to it, in the window's language.

#include <ostream>
#include <string>
#include <vector>

#include "tests/gui/WindowTest.h"
#include "velorin_gui/interface.h"

using namespace window_test;

namespace {

// The name a screen reader announces: the accessible's own, or else its captions' texts.
std::string accessible_name(GtkWidget* widget) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    const char* own = atk_object_get_name(accessible);
    if (own != nullptr && *own != '\0')
        return own;
    std::string captions;
    AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
    if (AtkRelation* labelled_by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* targets = atk_relation_get_target(labelled_by);
        for (guint k = 0; k < targets->len; ++k)
            if (const char* name = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, k))))
                captions += name;
    }
    g_object_unref(relations);
    return captions;
}

bool is_star(GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "star");
}

// The fields and stars under `widget`, on every page of the stack, shown or not.
void collect_fields(GtkWidget* widget, std::vector<GtkWidget*>& fields) {
    if (GTK_IS_ENTRY(widget) || GTK_IS_COMBO_BOX(widget) || GTK_IS_TEXT_VIEW(widget) || is_star(widget)) {
        fields.push_back(widget);
        return;
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next)
            collect_fields(GTK_WIDGET(child->data), fields);
        g_list_free(children);
    }
}

struct Language {
    const char* lang;
    const char* first_star;
    const char* last_star;
    const char* first_name_field;
};

void PrintTo(const Language& language, std::ostream* out) { *out << language.lang; }

class AccessibleNames : public WindowTest, public ::testing::WithParamInterface<Language> {};

TEST_P(AccessibleNames, EveryFieldAndStarIsNamedInTheWindowsLanguage) {
    const Language& language = GetParam();
    open("clinicien", language.lang);
    std::vector<GtkWidget*> fields;
    collect_fields(GTK_WIDGET(gui::session().window_main), fields);
    int stars = 0;
    for (GtkWidget* field : fields) {
        EXPECT_NE(accessible_name(field), "") << gtk_widget_get_name(field) << " has no accessible name";
        stars += is_star(field) ? 1 : 0;
    }
    // The walk reached the form's fields and the rating, not only what happened to be shown.
    EXPECT_EQ(stars, 5);
    EXPECT_GE(fields.size(), 14u);
    EXPECT_EQ(accessible_name(widget("star1")), language.first_star);
    EXPECT_EQ(accessible_name(widget("star5")), language.last_star);
    EXPECT_EQ(accessible_name(widget("prenom")), language.first_name_field);
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleNames,
                         ::testing::Values(Language{"fr", "1 étoile", "5 étoiles", "Prénom"},
                                           Language{"en", "1 star", "5 stars", "First name"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.lang); });

} // namespace
