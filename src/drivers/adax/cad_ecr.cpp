/*
 * Adapts a register driven through m_adax to the host's item, department and sales interface,
 * converting records each way between the register's layouts and the host's. Bulk reads and sales
 * go through BulkOperation with a per-record callback that converts each record and passes it on.
 * Programming and deletion open a session on the register, run ItemLoop over the host's array, and
 * close the session unless a break stopped the job or the register went silent. Operations the
 * register lacks fail with no traffic.
 */
#include "drivers/adax/cad_ecr.h"

#include <cmath>

#include "drivers/common/record_fields.h"
#include "drivers/common/slot_helpers.h"
#include "util/cp1250.h"

// ---------------------------------------------------------------- conversions

AdaxPLURecord CAD_ECR::FromHostItem(const EcrItemRecord& item) {
    AdaxPLURecord rec{};
    // The host code is trimmed of spaces before copying; the name is copied untrimmed.
    const std::string code = ChrTrim(HostText(item.code, sizeof item.code), ' ').ToString();
    CopyText(rec.code, sizeof rec.code, code.c_str(), code.size(), 13);
    CopyText(rec.name, sizeof rec.name, item.name, sizeof item.name, 18);
    rec.dept = item.department;
    rec.price = item.price;
    rec.vat = item.vat_group;
    rec.word148 = item.word148;
    rec.linked = item.linked_plu;
    return rec;
}

EcrItemRecord CAD_ECR::ToHostItem(const AdaxPLURecord& rec) {
    EcrItemRecord item{};
    // Fields the register's record lacks get fixed values: number 0, unit 1, and the other
    // attributes 0.
    item.number = 0;
    CopyText(item.code, sizeof item.code, rec.code, sizeof rec.code, 31);
    CopyText(item.name, sizeof item.name, rec.name, sizeof rec.name, 47);
    item.vat_group = rec.vat;
    item.department = rec.dept;
    item.price = rec.price;
    item.word148 = rec.word148;
    item.linked_plu = rec.linked;
    item.attr1 = 0;
    item.unit = 1;
    item.attr3 = 0;
    item.attr4 = 0;
    return item;
}

EcrDeptRecord CAD_ECR::ToHostDept(const AdaxDeptRecord& rec) {
    EcrDeptRecord dept{};
    dept.number = rec.number;
    CopyText(dept.name, sizeof dept.name, rec.name, sizeof rec.name, 47);
    dept.vat_group = rec.vat;
    dept.price = rec.price;
    dept.word100 = rec.word100;
    dept.flags = rec.flags;
    return dept;
}

// One sale gives both an item and a sale line with the same code and name. Both are reset first,
// so nothing from a previous sale survives.
void CAD_ECR::ToHostSale(const AdaxSale& sale, EcrItemRecord& item, EcrSaleRecord& line) {
    item = EcrItemRecord{};
    line = EcrSaleRecord{};
    CopyText(item.code, sizeof item.code, sale.item.code, sizeof sale.item.code, 31);
    CopyText(item.name, sizeof item.name, sale.item.name, sizeof sale.item.name, 47);
    line.kind = 0;
    line.number = 0;
    line.plu = 0;
    CopyText(line.code, sizeof line.code, sale.item.code, sizeof sale.item.code, 31);
    CopyText(line.name, sizeof line.name, sale.item.name, sizeof sale.item.name, 47);
    line.quantity = sale.quantity;
    line.value = sale.value;
}

// ---------------------------------------------------------------- open / close

int CAD_ECR::Open(int port, const EcrDeviceRecord* record) {
    // The port opens at the baud taken from the device record handed to the lambda.
    return OpenSerialProtocol(m_adax, record, 0, NoRecordAnswer::SystemError,
                              [&](const EcrDeviceRecord& r) { return m_adax.Open(port, r.baud); });
}

int CAD_ECR::Close(int) {
    m_adax.Close();
    // Close always reports success (1).
    return 1;
}

// Carries the protocol object's error into this driver and returns 0, the value a failed job or
// item step gives back.
int CAD_ECR::Failed() {
    TakeProtocolError(m_adax);
    return 0;
}

// ---------------------------------------------------------------- reads

int CAD_ECR::ReadVAT(int, double vat[8]) {
    // Announces the bulk event, then returns what NoVatRates gives.
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    return NoVatRates(*this, vat);
}

// The status read is only the VAT read; the status record is left untouched.
int CAD_ECR::ReadStatus(int port, EcrStatusRecord*, double vat[8]) { return ReadVAT(port, vat); }

int CAD_ECR::ReadSale(int, EcrSaleCallback) {
    return BulkOperation(*this, m_adax, [this] {
        return m_adax.UploadSales([this](const AdaxSale& sale) {
            EcrItemRecord item;
            EcrSaleRecord line;
            ToHostSale(sale, item, line);
            SendSale(&item, &line);
        });
    });
}

int CAD_ECR::ClearSale(int, EcrSaleCallback) {
    return BulkOperation(*this, m_adax, [this] { return m_adax.ClearSales(); });
}

int CAD_ECR::ReadAllPLU(int, EcrItemReadCallback) {
    return BulkOperation(*this, m_adax, [this] {
        return m_adax.UploadPLUs([this](const AdaxPLURecord& rec) {
            EcrItemRecord item = ToHostItem(rec);
            SendPLU(&item);
        });
    });
}

int CAD_ECR::ReadAllDEPT(int, EcrDeptReadCallback) {
    return BulkOperation(*this, m_adax, [this] {
        return m_adax.UploadDepartments([this](const AdaxDeptRecord& rec) {
            EcrDeptRecord dept = ToHostDept(rec);
            SendDEPT(&dept);
        });
    });
}

// The register cannot read a single item: the first listed item is shown
// and the job fails without traffic.
int CAD_ECR::ReadPLU(int, EcrItemRecord* items, int count, EcrItemReadCallback) {
    if (!items) return NoArray(*this);
    // A count of zero or less is taken as one, which also keeps the division below from dividing
    // by zero.
    if (count <= 0) count = 1;
    // The percent is 100 / count in whole numbers; for example, 3 items give 33.
    const int percent = static_cast<int>(std::trunc(100.0) / count);
    Notify(ECR_EVENT_ITEM, "Kod kreskowy - " + HostField(items[0].code, sizeof items[0].code), percent, 0);
    return Unavailable(*this);
}

// ---------------------------------------------------------------- programming

int CAD_ECR::PgmPLU(int, EcrItemRecord* items, int count, EcrItemProgramCallback, int kind) {
    if (!items) return NoArray(*this);
    const bool update = kind == 1;
    // The opening's answer does not decide (a silent register fails at
    // the first item); only a break ends the job here.
    if (update)
        m_adax.BeginUpdate();
    else
        m_adax.BeginProgram();
    if (m_adax.m_nError == -7) return Failed();
    ItemLoopOptions opt;
    opt.event6OnFirstFailure = true;
    int r = ItemLoop<EcrItemRecord>(
        items, count,
        [update](const EcrItemRecord& it) {
            return update ? "Aktualizacja danych " + HostField(it.code, sizeof it.code)
                          : "Programowanie " + HostField(it.name, sizeof it.name);
        },
        [this, update](EcrItemRecord& it, int) {
            const AdaxPLURecord rec = FromHostItem(it);
            const bool brokenBefore = m_pSerial != nullptr && m_pSerial->IsAborted();   // nothing goes out
            // The program or update command goes out only after CheckItem accepts the item. Its
            // last argument is true when programming.
            const int ok = m_adax.CheckItem(it.code, sizeof it.code, it.price, it.department, !update) &&
                           (update ? m_adax.UpdatePrice(rec) : m_adax.ProgramPLU(rec)) == 1;
            if (ok) return 1;
            // A goods item is two commands: a break once the first went may
            // leave the register with the code and price and no name. The
            // item is confirmed with -7 (the loop then ends without more).
            if (!update && !brokenBefore && m_adax.m_nError == -7) ConfirmPLU(&it, -7, GetErrorText(-7));
            return Failed();
        },
        opt);
    // A break ends the job with 0, and no closing command is sent.
    if (m_nError == -7) return 0;
    // A register that stopped answering gets nothing more.
    if (DeviceGone()) return r;
    m_adax.EndProgramming();   // its answer does not change the job's result
    // A break during the closing still fails the job.
    if (m_adax.m_nError == -7) return Failed();
    return r;
}

int CAD_ECR::DelPLU(int, EcrItemRecord* items, int count, EcrItemProgramCallback) {
    if (!items) return NoArray(*this);
    // Unlike programming, a refused delete opening ends the job at once.
    if (m_adax.BeginDelete() != 1) return Failed();
    ItemLoopOptions opt;
    opt.event6OnFirstFailure = true;
    int r = ItemLoop<EcrItemRecord>(
        items, count, NameLabel<EcrItemRecord>,
        [this](EcrItemRecord& it, int) {
            if (m_adax.DeletePLU(it.code, sizeof it.code) != 1) return Failed();
            return 1;
        },
        opt);
    // A break or a silent register ends the job with 0 and no closing command. PgmPLU, by
    // contrast, returns the loop's result for a silent register.
    if (m_nError == -7 || DeviceGone()) return 0;
    m_adax.EndProgramming();
    if (m_adax.m_nError == -7) return Failed();
    return r;
}

// The register's departments cannot be programmed from the PC: every
// department is refused with 25, without traffic.
int CAD_ECR::PgmDEPT(int, EcrDeptRecord* depts, int count, EcrDeptProgramCallback) {
    ItemLoopOptions opt;
    opt.event6OnFirstFailure = true;
    // The loop only reports each department as refused. The job returns 0 whatever the loop gives.
    ItemLoop<EcrDeptRecord>(
        depts, count, NameLabel<EcrDeptRecord>,
        [this](EcrDeptRecord&, int) { return Unavailable(*this); }, opt);
    return 0;
}
