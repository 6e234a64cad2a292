// The Paradox reader: a table from any bytes opens with every record and field readable,
// or is refused with a TableError.

#include "fuzz/fuzzsupport.h"
#include "platform/db/paradoxtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wk::db;
    const QString path = wk::fuzz::writeInput(QStringLiteral("specialist.DB"), data, size);
    try {
        const ParadoxTable table = ParadoxTable::open(path);
        for (int r = 0; r < table.recordCount(); ++r) {
            for (int f = 0; f < table.fields().size(); ++f) {
                const QString& name = table.fields()[f].name;
                const QVariant value = table.value(r, f);
                (void)table.text(r, name);
                (void)table.isTrue(r, name);
                const int found = table.findRecord(name, value);
                if (r == 0 && !value.isNull() && table.fields()[f].type == FieldType::Alpha &&
                    table.fieldIndex(name) == f) {
                    // A key look-up finds the first record holding the text.
                    WK_FUZZ_CHECK(found == 0);
                }
            }
        }
        (void)table.warnings();
    } catch (const TableError&) {
    }
    return 0;
}
