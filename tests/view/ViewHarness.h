/*
 * Turns definition text into a live form for a test. definitionFor writes the text around a
 * database path, and Window parses it and reads it into its TTestForm, with registry supplying the
 * classes the text may name. Tests then reach components by the names fixed in that text, and
 * double clicks bound to Clicked are counted on the form.
 */
#pragma once
// A window with the real record set, data source and controls, built through the definition
// reader from a small definition, on a database the test writes.

#include "core/DefinitionReader.h"
#include "store/DataSet.h"
#include "store/DataSource.h"
#include "store/StoreClasses.h"
#include "support/FixtureDatabase.h"
#include "view/DBImage.h"
#include "view/DBNavigator.h"
#include "view/Form.h"

#include <string>
#include <vector>

namespace harness {

using namespace blobview;

class TTestForm : public TForm {
public:
    using TForm::TForm;
    // Done here, not left to a base destructor, because by then doubleClicks and the handler's
    // form would already be gone.
    ~TTestForm() override { destroyComponents(); }
    TNotifyEvent findPublishedHandler(const std::string& name) override {
        if (name == "Clicked")
            return [this](TComponent*) { ++doubleClicks; };
        return {};
    }
    int doubleClicks = 0;
};

inline std::string definitionFor(const std::filesystem::path& db, bool withImage = true,
                                 bool withNavigator = true, const char* field = "ImageData") {
    std::string text = "Form1: TTestForm {\n  Width = 666\n  Height = 552\n";
    if (withImage)
        text += "  DBImage1: TDBImage { Left = 8 Height = 480 Top = 56 Width = 639 DataField = \"" +
                std::string(field) +
                "\" DataSource = DataSource1 OnDblClick = Clicked Stretch = True }\n";
    if (withNavigator)
        text += "  DBNavigator1: TDBNavigator { Left = 8 Height = 41 Top = 8 Width = 505 "
                "BevelOuter = bvNone DataSource = DataSource1 }\n";
    // A quote inside a quoted string is written twice, so a"b becomes a""b.
    std::string path;
    for (char c : db.string())
        path += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += "  DataSource1: TDataSource { DataSet = SQLQImageTable }\n"
            "  SQLite3Connection1: TSQLite3Connection { Connected = True DatabaseName = \"" +
            path +
            "\" Transaction = SQLTransaction1 }\n"
            "  SQLQImageTable: TSQLQuery { Active = True Database = SQLite3Connection1 "
            "Transaction = SQLTransaction1 SQL = (\"Select * from tblImageData\") }\n"
            "  SQLTransaction1: TSQLTransaction { Active = True Database = SQLite3Connection1 }\n"
            "}\n";
    return text;
}

inline TClassRegistry registry() {
    TClassRegistry r;
    registerStoreClasses(r);
    r.add(TDBImage::classInfo());
    r.add(TDBNavigator::classInfo());
    TClassInfo form;
    form.className = "TTestForm";
    TForm::addFormSettings(form);
    r.add(form);
    return r;
}

/// Builds the window; throws what building throws.
struct Window {
    TTestForm form;
    explicit Window(const std::string& definition) {
        // If this throws, the already built form is still destroyed, with whatever components it
        // has by then.
        readComponent(form, parseDefinition(definition), registry());
    }
    template <class T> T& get(const char* name) {
        // The name must exist in the definition; a component of another class throws
        // std::bad_cast.
        return dynamic_cast<T&>(*form.findComponent(name));
    }
    TDataSet& dataSet() { return get<TDataSet>("SQLQImageTable"); }
    TDBImage& image() { return get<TDBImage>("DBImage1"); }
    TDBNavigator& navigator() { return get<TDBNavigator>("DBNavigator1"); }
};

} // namespace harness
