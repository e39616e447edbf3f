/*
 * Connects the host's record types and jobs to CTangoLink. It converts goods, departments, units
 * and sale lines between host records and tango records in both directions. It runs each host job
 * as one or more link requests, and TakeLinkError turns each link failure into the host's error.
 * Open must come first: it sets the sale mode, binds the link as the protocol with its serial
 * service and socket, configures it, opens the line and, on a multiplexed line, selects the
 * register's channel. Sales go through the two reports or the position read, depending on the mode
 * Open chose.
 */
#include "drivers/novitus/tango_logic.h"

#include <cmath>
#include <cstring>

#include "drivers/common/record_fields.h"
#include "util/cp1250.h"

// ---------------------------------------------------------------- conversions

EcrItemRecord CTangoLogic::ToHostItem(const tango::Goods& g, bool unitFromDevice) {
    // Value-initialised, so any host field not set below stays zero.
    EcrItemRecord item{};
    item.number = g.number;
    CopyString(item.code, sizeof item.code, g.code, 31);
    CopyString(item.name, sizeof item.name, g.name, 47);
    item.vat_group = g.taxGroup;
    item.department = g.dept;
    item.price = g.price;
    item.attr1 = g.digit;
    // Without unitFromDevice the host always gets unit 1, whatever the register holds.
    item.unit = unitFromDevice ? g.unit : 1;
    item.attr2 = g.precision;
    item.word168 = g.package;
    item.word172 = g.number2;
    CopyString(item.code2, sizeof item.code2, g.code2, 31);
    item.attr4 = g.tandem;
    item.attr3 = 0;
    return item;
}

// Mirrors ToHostItem field by field; attr3 has no goods counterpart and is not carried to the
// register.
tango::Goods CTangoLogic::FromHostItem(const EcrItemRecord& item) {
    tango::Goods g;
    g.number = item.number;
    g.code = HostField(item.code, sizeof item.code);
    g.name = HostField(item.name, sizeof item.name);
    g.price = item.price;
    g.taxGroup = item.vat_group;
    g.digit = item.attr1;
    g.precision = item.attr2;
    g.package = item.word168;
    g.tandem = item.attr4;
    g.dept = item.department;
    g.number2 = item.word172;
    g.code2 = HostField(item.code2, sizeof item.code2);
    g.unit = item.unit;
    return g;
}

EcrDeptRecord CTangoLogic::ToHostDept(const tango::Dept& d) {
    EcrDeptRecord dept{};
    dept.number = d.number;
    CopyString(dept.name, sizeof dept.name, d.name, 47);
    dept.vat_group = d.taxGroup;
    dept.price = d.price;
    dept.word92 = d.kind;
    dept.word96 = d.kind2;
    dept.word100 = d.number2;
    return dept;
}

tango::Dept CTangoLogic::FromHostDept(const EcrDeptRecord& dept) {
    tango::Dept d;
    d.number = dept.number;
    d.name = HostField(dept.name, sizeof dept.name);
    d.taxGroup = dept.vat_group;
    d.price = dept.price;
    d.kind = dept.word92;
    d.kind2 = dept.word96;
    d.number2 = dept.word100;
    return d;
}

EcrUnitRecord CTangoLogic::ToHostUnit(const tango::Unit& u) {
    EcrUnitRecord unit{};
    unit.number = u.number;
    CopyString(unit.name, sizeof unit.name, u.name, 7);
    return unit;
}

tango::Unit CTangoLogic::FromHostUnit(const EcrUnitRecord& unit) {
    tango::Unit u;
    u.number = unit.number;
    u.name = HostField(unit.name, sizeof unit.name);
    return u;
}

void CTangoLogic::ToHostSale(const tango::SaleLine& line, uint32_t kind, EcrItemRecord& item, EcrSaleRecord& sale) {
    // Both outputs are reset first, so nothing from the previous line survives; the code and name
    // go into both the item and the sale.
    item = EcrItemRecord{};
    sale = EcrSaleRecord{};
    item.number = line.plu;
    CopyString(item.code, sizeof item.code, line.code, 31);
    CopyString(item.name, sizeof item.name, line.name, 47);
    CopyString(sale.text, sizeof sale.text, line.text, 31);
    sale.kind = kind;
    sale.number = line.position;
    sale.plu = line.plu;
    CopyString(sale.code, sizeof sale.code, line.code, 31);
    CopyString(sale.name, sizeof sale.name, line.name, 47);
    sale.quantity = line.quantity;
    sale.value = line.value;
}

// ---------------------------------------------------------------- errors

int CTangoLogic::TakeLinkError() {
    // If the link left no code, 9999 is used, so a failure here never reports code 0.
    const int code = m_link.m_nError != 0 ? m_link.m_nError : CTangoLink::kNoAnswer;
    const std::string& own = m_link.ErrorTextOverride();
    // A text set by the failing request takes precedence over the generic text for the code.
    SetError(code, own.empty() ? GetErrorText(code) : own);
    return 0;
}

// ---------------------------------------------------------------- open / close

int CTangoLogic::Open(int port, const EcrDeviceRecord* record) {
    // Without the serial service or the device record there is nothing to open, so the call fails
    // with the system error 999999.
    if (!m_pSerial || !record) {
        SetError(999999, PL("System kas fiskalnych - błąd systemu !"));
        return 0;
    }
    // Flag bit 2 selects mode 2 (the position read); otherwise bit 1 gives mode 1 or 0. For
    // example, flags 3 give 2, flags 1 give 1 and flags 0 give 0.
    m_nSaleMode = (record->flags & 2u) ? 2u : (record->flags & 1u);
    SetProtocol(&m_link);
    m_link.SetSerial(m_pSerial);
    m_link.SetSocket(m_pSocket);
    Configure(record);
    if (!OpenLine(port, record)) return TakeLinkError();
    // Only kinds 3 and 4 put a multiplexer on the line; kind 3 uses channel 1 and kind 4 uses
    // channel 2.
    if (record->kind != 3 && record->kind != 4) return 1;

    // A multiplexer shares the line: select the register's socket.
    if (m_link.SelectMuxChannel(port, record->kind == 3 ? 1 : 2, record->word6)) return 1;
    // If the channel cannot be selected, codes 1 and 2 take the multiplexer's texts and any other
    // code takes the device texts; the line is closed again before returning.
    const int code = m_link.m_nError != 0 ? m_link.m_nError : CTangoLink::kNoAnswer;
    SetError(code, code == 1 || code == 2 ? CTelepathyECR::GetMuxErrorText(code) : GetErrorText(code));
    m_link.Close();
    return 0;
}

int CTangoLogic::Close(int port) {
    (void)port;
    m_link.Close();
    return 1;
}

// ---------------------------------------------------------------- status and VAT

int CTangoLogic::ReadVAT(int, double vat[8]) {
    // Progress notices around the VAT read are sent only when VatEvents allows them.
    if (VatEvents()) Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    if (!m_link.ReadTaxTable(vat)) return TakeLinkError();
    if (VatEvents()) Notify(ECR_EVENT_WAIT, PL("Proszę czekać..."), 100, 0);
    return 1;
}

int CTangoLogic::ReadStatus(int, EcrStatusRecord* status, double vat[8]) {
    if (!ReadsMoreStatus())
        for (int i = 0; i < 8; ++i) vat[i] = -3.0;
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    std::string pieces[3];
    std::string text;
    // The order is "e" (only when ReadsMoreStatus), then "M", then "0"; the first failure returns
    // with the link's error.
    if (ReadsMoreStatus() && !m_link.ReadMoreStatus(pieces)) return TakeLinkError();
    if (!m_link.ReadStatusText(text)) return TakeLinkError();
    if (!m_link.ReadTaxTable(vat)) return TakeLinkError();
    // The three "e" pieces are joined with ';'. When "e" is not read they stay empty, so the field
    // becomes ";;".
    CopyString(status->device_text, sizeof status->device_text, pieces[0] + ";" + pieces[1] + ";" + pieces[2], 31);
    CopyString(status->unique_number, sizeof status->unique_number, text, 15);
    Notify(ECR_EVENT_WAIT, PL("Proszę czekać..."), 100, 0);
    return 1;
}

// ---------------------------------------------------------------- sales

int CTangoLogic::ReadReports(char sub) {
    // toHost returns a callback bound to one sale kind: 1 for the second report "U", 0 for the PLU
    // report "d".
    auto toHost = [this](uint32_t kind) {
        return [this, kind](const tango::SaleLine& line) {
            EcrItemRecord item;
            EcrSaleRecord sale;
            ToHostSale(line, kind, item, sale);
            SendSale(&item, &sale);
        };
    };
    // The second report is read before the PLU report. A failure in "U" means "d" is never
    // requested.
    if (!m_link.ReadReport('U', sub, toHost(1))) return TakeLinkError();
    if (!m_link.ReadReport('d', sub, toHost(0))) return TakeLinkError();
    return 1;
}

int CTangoLogic::ReadSale(int, EcrSaleCallback) {
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // Mode 2 reads the positions ("O") as sale kind 2. Modes 0 and 1 read both reports with
    // sub-code '0', which leaves them uncleared.
    if (m_nSaleMode != 2) return ReadReports('0');
    const int r = m_link.ReadPositions([this](const tango::SaleLine& line) {
        EcrItemRecord item;
        EcrSaleRecord sale;
        ToHostSale(line, 2, item, sale);
        SendSale(&item, &sale);
    });
    return r ? 1 : TakeLinkError();
}

int CTangoLogic::ClearSale(int, EcrSaleCallback) {
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // Sub-code '2' reads both reports and also clears them in the register.
    return ReadReports('2');
}

// ---------------------------------------------------------------- goods

int CTangoLogic::ReadAllPLU(int, EcrItemReadCallback) {
    // Every goods record of the full key range reaches the host converted with the current unit
    // policy.
    const int r = m_link.ReadAllPlu([this](const tango::Goods& g) {
        EcrItemRecord item = ToHostItem(g, m_bUnitsFromDevice);
        SendPLU(&item);
    });
    return r ? 1 : TakeLinkError();
}

int CTangoLogic::ReadPLU(int, EcrItemRecord* items, int count, EcrItemReadCallback) {
    if (!items) {
        SetError(-1, PL("Niewłaściwe parametry zadania"));
        return 0;
    }
    // A count of zero or less is treated as one item.
    if (count <= 0) count = 1;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        const EcrItemRecord& it = items[i];
        // Progress is rounded down; for example, with count 4, item index 0 gives 100 / 4 = 25 and
        // the last item gives 100.
        const int percent = static_cast<int>(std::trunc((i + 1) * 100.0)) / count;
        Notify(ECR_EVENT_ITEM, "Kod kreskowy - " + HostField(it.code, sizeof it.code), percent, 0);
        CChrArr key;
        tango::Goods goods;
        int r = 0;
        // A key that cannot be built is refused before any traffic with its own code; r stays 0,
        // so the item fails like a failed read.
        if (int e = tango::GoodsKey(HostField(it.code, sizeof it.code), it.number, key))
            m_link.Refuse(e);
        else
            r = m_link.ReadPlu(key, goods);
        if (r) {
            found = true;
            EcrItemRecord host = ToHostItem(goods, m_bUnitsFromDevice);
            SendPLU(&host);
            continue;
        }
        TakeLinkError();
        // A break (-7) is not announced as a device error, and since it is not 202 it ends the
        // read.
        if (m_nError != -7) Notify(ECR_EVENT_DEVICE_ERROR, m_szError, 0, m_nError);
        // An item the register does not hold (202) is told of and the read
        // goes on; 202 stays the job's error to its end, also when later
        // items are found. Anything else ends the read.
        if (m_nError == CTangoLink::kMissing) continue;
        return 0;
    }
    // Returns 1 if at least one item was found; when every item was missing, it returns 0 with the
    // error 202.
    return found ? 1 : 0;
}

// Kind 2 adds a second code to an item already in the register; any other kind writes the whole
// item, using the record the traits select.
int CTangoLogic::PgmPLU(int, EcrItemRecord* items, int count, EcrItemProgramCallback, int kind) {
    return ItemLoop<EcrItemRecord>(
        items, count, [](const EcrItemRecord& it) { return NameLabel(it); },
        [this, kind](EcrItemRecord& it, int) {
            return ItemRequest([&] {
                if (kind != 2) return m_link.WritePlu(FromHostItem(it));
                // An extra barcode: the item as the register holds it, with
                // this second code.
                CChrArr key;
                if (int e = tango::GoodsKey(HostField(it.code, sizeof it.code), it.number, key))
                    return m_link.Refuse(e);
                return m_link.WriteSecondCode(key, HostField(it.code2, sizeof it.code2));
            });
        });
}

int CTangoLogic::DelPLU(int, EcrItemRecord* items, int count, EcrItemProgramCallback) {
    return ItemLoop<EcrItemRecord>(
        items, count, [](const EcrItemRecord& it) { return NameLabel(it); },
        [this](EcrItemRecord& it, int) {
            return ItemRequest([&] {
                CChrArr key;
                if (int e = tango::GoodsKey(HostField(it.code, sizeof it.code), it.number, key))
                    return m_link.Refuse(e);
                // DeletePlu first reads the item, so a missing item fails with 202 before anything
                // is deleted.
                return m_link.DeletePlu(key);
            });
        });
}

// ---------------------------------------------------------------- departments

int CTangoLogic::ReadAllDEPT(int, EcrDeptReadCallback) {
    // Each department the register lists is converted and sent to the host as it arrives.
    const int r = m_link.ReadDepts([this](const tango::Dept& d) {
        EcrDeptRecord dept = ToHostDept(d);
        SendDEPT(&dept);
    });
    return r ? 1 : TakeLinkError();
}

// Each department is written as its own request through ItemRequest, inside the same ItemLoop that
// the goods writes use.
int CTangoLogic::PgmDEPT(int, EcrDeptRecord* depts, int count, EcrDeptProgramCallback) {
    return ItemLoop<EcrDeptRecord>(
        depts, count, [](const EcrDeptRecord& d) { return NameLabel(d); },
        [this](EcrDeptRecord& d, int) { return ItemRequest([&] { return m_link.WriteDept(FromHostDept(d)); }); });
}
