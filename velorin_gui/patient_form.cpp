/*
 * Connects the form pages' widgets to the session's patient record. Signal handlers pass what is
 * typed or chosen to Patient's setters, or write it straight into the record's data, and mark
 * name, address and date widgets according to the setter's answer. init_patient builds a fresh
 * record, and reset_patient_data empties the widgets before calling it for the next patient.
 * Because setting a widget from code also fires its handler, the order of steps matters in several
 * places.
 */
#include "velorin_gui/patient_form.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string_view>

#include "velorin_core/TestRunner.h"
#include "velorin_gui/handler_guard.h"
#include "velorin_gui/interface.h"
#include "velorin_gui/test_actions.h"
#include "velorin_store/config.h"

using nlohmann::ordered_json;

namespace gui {

// The record is replaced first, since the address and version set afterwards are stored inside it
// and would otherwise be lost.
void init_patient() {
    const VLGuiConfig::Settings& settings = VLGuiConfig::get_settings();
    Session& s = session();
    Patient& patient = s.form();
    if (s.clinician_mode()) {
        patient.data = ordered_json{{"clinicien", settings.clinicien}, {"prenom", ""}, {"nom", ""}};
    } else {
        // The configuration is refused at start-up when patient mode names no patient.
        patient.data = settings.patient.value();
    }
    // Makes a missing address hold back both form pages in clinician mode; in patient mode the
    // address may be absent.
    patient.clinicien_email_required = s.clinician_mode();
    // The next patient's form keeps the address the operator typed.
    patient.set_clinicien_email(gtk_entry_get_text(GTK_ENTRY(widget_named("email_entry"))));
    patient.set_velorin_version(get_version());
}

// Both keys are optional in the form's checks, so adding them does not stop a page from passing.
void append_csv_fields_to_current_patient() {
    ordered_json& data = session().form().data;
    data["mode"] = session().test_presentiel ? "presentiel" : "distanciel";
    data["version"] = "expert-v1";
}

// Runs from the current year down to 1901, with each year as both id and text. It appends without
// clearing the list, so a second call would list every year twice.
void fill_year_list() {
    GtkComboBoxText* years = GTK_COMBO_BOX_TEXT(widget_named("annee_naissance"));
    const int current = static_cast<int>(Patient::local_today().year());
    for (int year = current; year > 1900; --year) {
        const std::string text = std::to_string(year);
        gtk_combo_box_text_append(years, text.c_str(), text.c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(years), -1);
}

namespace {

// An absent field and a null one both read as empty text.
std::string stored_text(const std::string& field) {
    const ordered_json& data = session().form().data;
    const auto value = data.find(field);
    return value != data.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// What a name entry shows while it is not being edited.
std::string mask_of(const std::string& value) { return std::string(g_utf8_strlen(value.c_str(), -1), '*'); }

// Corrects the name while it is typed; the mask put in by a focus change is no name.
void name_changed(GtkEditable* entry, const std::string& field, bool (Patient::*set)(const std::string&)) {
    // Copied, because the entry's own buffer changes when the corrected name is written back
    // below.
    const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
    // With "Anne" stored, leaving the entry puts in "****", which fires this handler; without the
    // test the asterisks would be stored as the name. An empty entry with nothing stored also
    // stops here, and so is not marked.
    if (text == mask_of(stored_text(field)))
        return;
    const bool accepted = (session().form().*set)(text);
    // Writing the text back fires this handler again if the correction changed it. A pass whose
    // text is already correct changes nothing, which ends the recursion. A refused text stays as
    // typed, while the record keeps the last accepted name.
    if (accepted)
        gtk_entry_set_text(GTK_ENTRY(entry), stored_text(field).c_str());
    toggle_validation(GTK_WIDGET(entry), accepted);
}

void nom_changed(GtkEditable* entry, gpointer) {
    guarded("nom_changed", [&] { name_changed(entry, "nom", &Patient::set_nom); });
}

void prenom_changed(GtkEditable* entry, gpointer) {
    guarded("prenom_changed", [&] { name_changed(entry, "prenom", &Patient::set_prenom); });
}

// The entries bear the names of their fields.
gboolean entry_focus_out(GtkWidget* entry, GdkEventFocus*, gpointer) {
    // The widget's name serves as the record key, so renaming an entry would make it show nothing.
    guarded("entry_focus_out",
            [&] { gtk_entry_set_text(GTK_ENTRY(entry), mask_of(stored_text(gtk_widget_get_name(entry))).c_str()); });
    // FALSE lets GTK go on with its own focus handling.
    return FALSE;
}

// Putting the stored name back fires name_changed, which runs it through its setter again and
// renews the entry's mark.
gboolean entry_focus_in(GtkWidget* entry, GdkEventFocus*, gpointer) {
    guarded("entry_focus_in",
            [&] { gtk_entry_set_text(GTK_ENTRY(entry), stored_text(gtk_widget_get_name(entry)).c_str()); });
    return FALSE;
}

void email_entry_changed_cb(GtkEditable* entry, gpointer) {
    guarded("email_entry_changed_cb", [&] {
        // Only the record gets the address without surrounding space; the entry keeps what was
        // typed.
        toggle_validation(GTK_WIDGET(entry),
                          session().form().set_clinicien_email(gtk_entry_get_text(GTK_ENTRY(entry))));
    });
}

// GTK gives a null id when nothing is selected, and a std::string must not be built from null.
std::string active_id(GtkComboBox* list) {
    const char* id = gtk_combo_box_get_active_id(list);
    return id ? id : "";
}

// Both lists are marked while they show a date that the age rule refuses; a list still
// waiting for its first choice marks nothing.
void date_changed(const std::string& mois, const std::string& annee) {
    // An empty argument means "unchanged": Patient keeps the other half. Choosing month "5" first
    // gives no date yet; choosing 1980 next makes "5/1980", if the age limits allow it.
    const bool accepted = session().form().set_date_naissance(mois, annee);
    GtkWidget* lists[] = {widget_named("mois_naissance"), widget_named("annee_naissance")};
    // Asked of the widgets, not of Patient, whose pending month and year outlive an unselected
    // list.
    const bool both_chosen =
        std::ranges::all_of(lists, [](GtkWidget* list) { return gtk_combo_box_get_active(GTK_COMBO_BOX(list)) >= 0; });
    for (GtkWidget* list : lists)
        toggle_validation(list, accepted || !both_chosen);
}

void mois_naissance_changed_cb(GtkComboBox* mois, gpointer) {
    guarded("mois_naissance_changed_cb", [&] { date_changed(active_id(mois), ""); });
}

void annee_naissance_changed_cb(GtkComboBox* annee, gpointer) {
    guarded("annee_naissance_changed_cb", [&] { date_changed("", active_id(annee)); });
}

// No selection is stored as null. The checks accept that for "langue2", but not for "etudes", nor
// for "langue1" on the second page.
void store_choice(GtkComboBox* list, const char* field) {
    const char* id = gtk_combo_box_get_active_id(list);
    session().form().data[field] = id ? ordered_json(id) : ordered_json();
}

void on_education_changed(GtkComboBox* list, gpointer) {
    guarded("on_education_changed", [&] { store_choice(list, "etudes"); });
}

void on_langue1_changed(GtkComboBox* list, gpointer) {
    guarded("on_langue1_changed", [&] { store_choice(list, "langue1"); });
}

void on_langue2_changed(GtkComboBox* list, gpointer) {
    guarded("on_langue2_changed", [&] { store_choice(list, "langue2"); });
}

// Keyed by widget name. A button connected to on_button_toggled needs an entry here, otherwise
// activating it throws.
const char* field_of_radio(std::string_view button) {
    static const std::map<std::string_view, const char*> fields{
        {"masculin_cb", "sexe"},       {"feminin_cb", "sexe"},       {"autre_cb", "sexe"},
        {"droitier_cb", "lateralite"}, {"gaucher_cb", "lateralite"}, {"ambidextre_cb", "lateralite"},
        {"premier_test", "retest"},    {"retest", "retest"},
    };
    const auto field = fields.find(button);
    if (field == fields.end())
        throw std::runtime_error("The radio button \"" + std::string(button) + "\" belongs to no form field");
    return field->second;
}

void on_button_toggled(GtkToggleButton* button, gpointer) {
    guarded("on_button_toggled", [&] {
        // Changing a radio choice fires the signal twice, for the button going off and the one
        // coming on; only the latter may write.
        if (!gtk_toggle_button_get_active(button))
            return;
        const char* label = gtk_button_get_label(GTK_BUTTON(button));
        if (!label)
            throw std::runtime_error("The radio button \"" + std::string(gtk_widget_get_name(GTK_WIDGET(button))) +
                                     "\" has no label to store");
        // The visible label itself becomes the stored value, so rewording a button changes what
        // new records contain.
        session().form().data[field_of_radio(gtk_widget_get_name(GTK_WIDGET(button)))] = label;
    });
}

void on_note_clinicien_changed(GtkTextBuffer* buffer, gpointer) {
    guarded("on_note_clinicien_changed", [&] {
        // Cut before it is read, so the record receives the text as it stands after the limit is
        // applied.
        keep_first_characters(buffer, TEXT_LIMIT);
        session().form().data["remarquesformulaire"] = text_of(buffer);
    });
}

void activate(const char* name) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_named(name)), TRUE); }

// Index -1 means no selection; the list's handler then sees a null id.
void unselect(const char* name) { gtk_combo_box_set_active(GTK_COMBO_BOX(widget_named(name)), -1); }

void empty_text_view(const char* name) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_named(name))), "", 0);
}

} // namespace

// The widget changes call their handlers, which still write into the old record; the new
// record replaces it afterwards.
void reset_patient_data() {
    // The name setters refuse empty text, so the old names stay in the record until init_patient
    // replaces it.
    gtk_entry_set_text(GTK_ENTRY(widget_named("prenom")), "");
    gtk_entry_set_text(GTK_ENTRY(widget_named("nom")), "");
    unselect("mois_naissance");
    unselect("annee_naissance");
    // A radio group keeps one button active, so the visible choices are cleared by activating a
    // hidden one.
    activate("hidden_sex_cb");
    activate("hidden_lateralite_cb");
    activate("retest_hidden");
    unselect("ncs_combo_text");
    unselect("langue1");
    unselect("langue2");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget_named("confirm_clinicien")), FALSE);
    gtk_label_set_text(GTK_LABEL(widget_named("demander_compte_rendu_label")), report_button_text().c_str());
    if (session().test_presentiel) {
        show_rating(widget_named("stars_box"), 0);
        empty_text_view("commentairefinal_txtview");
    }
    empty_text_view("remarquesformulaire_txtview");
    session().email_sent = false;
    // Unselecting the date lists passes empty ids, which Patient takes as "unchanged". Without
    // this call, the next patient's year would be joined to the previous patient's month.
    session().form().reset();
    // Comes after all the widget changes, so nothing their handlers wrote survives. The address
    // entry is not emptied above, and is read again here.
    init_patient();
    TestRunner& runner = session().runner();
    runner.delete_last_test();
    runner.begin_record();
}

// The keys are plain strings that the compiler cannot check, so a renamed handler must keep its
// key or have it changed wherever it is looked up.
void register_form_handlers(HandlerMap& map) {
    map["nom_changed"] = G_CALLBACK(nom_changed);
    map["prenom_changed"] = G_CALLBACK(prenom_changed);
    map["entry_focus_in"] = G_CALLBACK(entry_focus_in);
    map["entry_focus_out"] = G_CALLBACK(entry_focus_out);
    map["email_entry_changed_cb"] = G_CALLBACK(email_entry_changed_cb);
    map["mois_naissance_changed_cb"] = G_CALLBACK(mois_naissance_changed_cb);
    map["annee_naissance_changed_cb"] = G_CALLBACK(annee_naissance_changed_cb);
    map["on_education_changed"] = G_CALLBACK(on_education_changed);
    map["on_langue1_changed"] = G_CALLBACK(on_langue1_changed);
    map["on_langue2_changed"] = G_CALLBACK(on_langue2_changed);
    map["on_button_toggled"] = G_CALLBACK(on_button_toggled);
    map["on_note_clinicien_changed"] = G_CALLBACK(on_note_clinicien_changed);
}

} // namespace gui
