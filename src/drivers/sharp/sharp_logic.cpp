/*
 * Carries out the register jobs of the Sharp models on top of a CSharpLink. It converts between
 * the host's item, department and sale records and the link's rows, and runs the link's reads.
 * Each row a read returns goes to the host through SendPLU, SendDEPT or SendSale. Any link failure
 * is turned into the logic's own error by TakeLinkError. Goods programming and deleting go through
 * SharpRunBatches, which routes each item to a number batch or a barcode batch and confirms it.
 * The model decides the keying, the batch size, and whether there is a 2 s pause between transfers
 * that follow each other.
 */
#include "drivers/sharp/sharp_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/common/record_fields.h"
#include "drivers/sharp/csharp277.h"
#include "util/cp1250.h"

namespace {

using Keying = CSharpLink::Keying;

// The host's code without its blanks (at most the field).
CChrArr TrimmedCode(const EcrItemRecord& item) { return ChrTrim(SharpRowText(item.code, sizeof item.code), ' '); }

// The text is printed into a 320-byte buffer; snprintf truncates anything longer and still
// terminates it.
std::string Formatted(const char* format, const char* text) {
    char buf[320];
    std::snprintf(buf, sizeof buf, format, text);
    return buf;
}

// Same as Formatted, for an unsigned number.
std::string Numbered(const char* format, unsigned value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- conversions

EcrItemRecord CSharpLogic::ToHostItem(const SharpPluRow& row, bool withLinked) {
    // Value-initialised, so every host field not set below is zero.
    EcrItemRecord item{};
    item.number = row.number;
    CopyText(item.code, sizeof item.code, row.code, sizeof row.code, 31);
    CopyText(item.name, sizeof item.name, row.name, sizeof row.name, 47);
    item.department = row.dept;
    item.price = row.price;
    item.attr2 = row.tax;
    item.word152 = row.dept2;
    item.word156 = row.flag;
    item.word160 = row.eanOption;
    // The 277, 455 and 227 drivers hand no linked goods number over.
    if (withLinked) item.linked_plu = row.linked;
    // These three are fixed whatever the row holds.
    item.unit = 1;
    item.attr3 = 0;
    item.attr4 = 0;
    return item;
}

EcrDeptRecord CSharpLogic::ToHostDept(const SharpDeptRow& row) {
    EcrDeptRecord d{};
    d.number = row.number;
    CopyText(d.name, sizeof d.name, row.name, sizeof row.name, 47);
    d.vat_group = row.word1;
    d.price = row.amount;
    d.word92 = row.word2;
    d.word96 = row.word3;
    d.word104 = row.word4;
    d.word100 = row.word5;
    d.word112 = row.word6;
    return d;
}

// Both outputs are reset first, so no value survives from a record the caller reuses between rows.
void CSharpLogic::ToHostSale(const SharpSaleRow& row, EcrItemRecord& item, EcrSaleRecord& sale) {
    item = EcrItemRecord{};
    sale = EcrSaleRecord{};
    item.number = row.number;
    CopyText(item.code, sizeof item.code, row.code, sizeof row.code, 31);
    CopyText(item.name, sizeof item.name, row.name, sizeof row.name, 47);
    sale.kind = 0;
    sale.number = 0;
    // The sale is tied to the goods number in plu; its own number and kind stay 0.
    sale.plu = row.number;
    CopyText(sale.code, sizeof sale.code, row.code, sizeof row.code, 31);
    CopyText(sale.name, sizeof sale.name, row.name, sizeof row.name, 47);
    sale.quantity = row.quantity;
    sale.value = row.value;
}

SharpPluRow CSharpLogic::FromHostItem(const EcrItemRecord& item, int nameWidth, bool withDept2, bool withLinked) {
    SharpPluRow row;
    row.number = item.number;
    // The code is trimmed of blanks, then cut to its first 13 characters.
    CopyBytes(row.code, sizeof row.code, TrimmedCode(item).Left(13));
    CopyText(row.name, sizeof row.name, item.name, sizeof item.name, static_cast<size_t>(nameWidth));
    row.dept = item.department;
    row.price = item.price;
    row.tax = item.attr2;
    // When the model does not carry the field, dept2 is sent as 0, not as the host value.
    row.dept2 = withDept2 ? item.word152 : 0;
    row.flag = item.word156;
    row.extra = 0;
    row.linked = withLinked ? item.linked_plu : 0;
    row.eanOption = item.word160;
    // Copies the four '0' characters together with their terminating null.
    std::memcpy(row.tail, "0000", 5);
    return row;
}

SharpDeptRow CSharpLogic::FromHostDept(const EcrDeptRecord& dept, int nameWidth) {
    SharpDeptRow row;
    row.number = dept.number;
    CopyText(row.name, sizeof row.name, dept.name, sizeof dept.name, static_cast<size_t>(nameWidth));
    row.word1 = dept.vat_group;
    row.amount = dept.price;
    row.word2 = dept.word92;
    row.word3 = dept.word96;
    row.word4 = dept.word104;
    row.word5 = dept.word100;
    row.word6 = dept.word112;
    return row;
}

// ---------------------------------------------------------------- helpers

int CSharpLogic::TakeLinkError(int r) {
    // A failure always leaves a code: the link's own error if it has one, else kSharpNoAnswer. The
    // result r itself is passed back unchanged.
    if (r != 1) {
        TakeProtocolError(m_link);
        if (m_nError == 0) SetError(kSharpNoAnswer, GetErrorText(kSharpNoAnswer));
    }
    return r;
}

int CSharpLogic::Pause(double seconds) {
    // A false Pause means the wait was broken off, which is reported as -7.
    if (m_link.Pause(seconds)) return 1;
    SetError(-7, GetErrorText(-7));
    return 0;
}

int CSharpLogic::ReadSales(int byNumber, bool clear) {
    auto toHost = [this](const SharpSaleRow& row) {
        EcrItemRecord item;
        EcrSaleRecord sale;
        ToHostSale(row, item, sale);
        SendSale(&item, &sale);
    };
    // Clearing selects file sub-code 3 and a plain read selects 2. A nonzero byNumber reads the
    // file keyed by number, zero reads the one keyed by barcode.
    return TakeLinkError(m_link.ReadSaleFile(clear ? 3 : 2, byNumber ? Keying::ByNumber : Keying::ByBarcode, toHost));
}

int CSharpLogic::ReadGoods(Keying keying) {
    // The member ToHostItem chooses from the model whether the linked goods number goes over.
    return TakeLinkError(m_link.ReadGoods(keying, [this](const SharpPluRow& row) {
        EcrItemRecord item = ToHostItem(row);
        SendPLU(&item);
    }));
}

// ---------------------------------------------------------------- open / close

int CSharpLogic::Open(int port, const EcrDeviceRecord* record) {
    // The 277 models need m_link to really be a CSharp277, since the static_cast is unchecked.
    // Their third option is true only for device types 49 and 50. The options are applied before
    // the line is opened at the record's baud.
    return OpenSerialProtocol(m_link, record, 0, NoRecordAnswer::SystemError, [&](const EcrDeviceRecord& r) {
        const int flags = static_cast<int>(r.flags);
        if (m_model == SharpModel::S277 || m_model == SharpModel::S277PS)
            static_cast<CSharp277&>(m_link).SetOptions(r.word7, flags, r.type == 49 || r.type == 50);
        else
            m_link.ApplyOptions(r.word7, flags);
        return m_link.Open(port, r.baud);
    });
}

int CSharpLogic::Close(int) {
    // Closing never fails.
    m_link.Close();
    return 1;
}

// ---------------------------------------------------------------- reads

int CSharpLogic::ReadVAT(int, double vat[8]) {
    // Event 9 is sent before the request. Event 4 at 100 is sent only after a successful read.
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    const int r = TakeLinkError(m_link.ReadVATRates(vat));
    if (r == 1) Notify(ECR_EVENT_WAIT, std::string(), 100, 0);
    // The register gets its 2 s after the request whatever the answer was.
    if (!Pause(2.0)) return 0;
    // When the pause is broken, the job fails with -7 even if the read succeeded.
    return r;
}

int CSharpLogic::ReadStatus(int, EcrStatusRecord* status, double vat[8]) {
    // All 8 rates start at -3.0, so any entry the read does not set keeps that value.
    for (int i = 0; i < 8; ++i) vat[i] = -3.0;
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    if (TakeLinkError(m_link.ReadVATRates(vat)) != 1) return 0;
    // status may be null; when it is given, only its three texts are emptied.
    if (status) {
        status->device_text[0] = 0;
        status->unique_number[0] = 0;
        status->text2[0] = 0;
    }
    Notify(ECR_EVENT_WAIT, std::string(), 100, 0);
    return 1;
}

int CSharpLogic::ReadSale(int, EcrSaleCallback) {
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // The 457 and 495 read the number-keyed file, pause 2 s, then read the barcode-keyed file.
    // Every other model reads only the number-keyed file.
    if (!SixOneForty()) return ReadSales(1, false);
    if (ReadSales(1, false) != 1) return 0;
    if (!Pause(2.0)) return 0;
    return ReadSales(0, false);
}

int CSharpLogic::ClearSale(int, EcrSaleCallback) {
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // The 285 clears by reading the number-keyed file with sub-code 3. The 277 models use their
    // own clearing. Every other model falls through to clearing the two counter sets.
    switch (m_model) {
    case SharpModel::S285: return ReadSales(1, true);
    case SharpModel::S277:
    case SharpModel::S277PS:
        return TakeLinkError(static_cast<CSharp277&>(m_link).ClearSales([this](const SharpSaleRow& row) {
            EcrItemRecord item;
            EcrSaleRecord sale;
            ToHostSale(row, item, sale);
            SendSale(&item, &sale);
        }));
    default: break;
    }
    // Both counter sets; the 457 and 495 ask the operator to wait and try a
    // set once more when it fails. The job succeeds only when both were
    // cleared; else it carries the code of the first set that stayed.
    const bool ask = SixOneForty();
    int firstCode = 0;
    std::string firstText;
    // Set 0 is cleared by number and set 1 by barcode; texts are indexed the same way.
    const int byNumber[2] = {1, 0};
    const std::string texts[2] = {PL("Proszę czekać na zakończenie operacji zerowania kodów EAN"),
                                  PL("Proszę czekać na zakończenie operacji zerowania kodów PLU")};
    for (int s = 0; s < 2; ++s) {
        // On the 457 and 495 the second set waits 2 s after the first.
        if (s == 1 && ask && !Pause(2.0)) return 0;
        int r = m_link.ClearCounters(byNumber[s]);
        // A set is tried again only on the 457 and 495, and never after a -7. If the operator
        // breaks the prompt off, the whole job ends with -7.
        if (r != 1 && m_link.m_nError != -7 && ask) {
            if (m_pSerial->AskOperator(orv::platform::MessageKind::Prompt, texts[s], 1) == -7) {
                SetError(-7, GetErrorText(-7));
                return 0;
            }
            r = m_link.ClearCounters(byNumber[s]);
        }
        // A -7 from either try ends the job at once. Any other failure is only recorded, so the
        // second set is still tried.
        if (r != 1) {
            TakeLinkError(r);
            if (m_nError == -7) return 0;
            if (firstCode == 0) {
                firstCode = m_nError;
                firstText = m_szError;
            }
        }
    }
    if (firstCode != 0) {
        SetError(firstCode, firstText);
        return 0;
    }
    return 1;
}

int CSharpLogic::ReadAllPLU(int, EcrItemReadCallback) {
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // The 457 and 495 read the barcode file first, pause 2 s, then read the number file. The 285
    // and 277PS read only by barcode; the others read only by number.
    if (SixOneForty()) {
        if (ReadGoods(Keying::ByBarcode) != 1) return 0;
        if (!Pause(2.0)) return 0;
        return ReadGoods(Keying::ByNumber);
    }
    return ReadGoods(BarcodeOnly() ? Keying::ByBarcode : Keying::ByNumber);
}

int CSharpLogic::ReadPLU(int, EcrItemRecord* items, int count, EcrItemReadCallback) {
    // A null item array is refused with -1 and nothing is read.
    if (!items) {
        SetError(-1, PL("Niewłaściwe parametry zadania"));
        return 0;
    }
    // A count of 0 or less is treated as 1, so items[0] is still read.
    if (count <= 0) count = 1;
    auto deliver = [this](const SharpPluRow& row) {
        EcrItemRecord item = ToHostItem(row);
        SendPLU(&item);
    };
    for (int i = 0; i < count; ++i) {
        const EcrItemRecord& it = items[i];
        // Progress in percent: for count 4, item 0 gives 100/4 = 25 and item 3 gives 400/4 = 100.
        const unsigned percent = static_cast<unsigned>(std::trunc((i + 1) * 100.0)) / static_cast<unsigned>(count);
        const CChrArr code = TrimmedCode(it);
        // On the barcode-only models an item is read by barcode even when it has a number.
        const bool byNumber = it.number != 0 && !BarcodeOnly();
        Notify(ECR_EVENT_ITEM,
               byNumber ? Numbered("PLU - %u", it.number) : Formatted("Kod kreskowy - %s", code.ToString().c_str()),
               static_cast<int>(percent), 0);
        SharpPluRow request;
        request.number = it.number;
        // A code longer than 13 is refused rather than cut; this ends the job, and the items
        // already read stay delivered.
        if (!byNumber && code.GetLength() > 13) {
            SetError(kSharpBadCode, GetErrorText(kSharpBadCode));
            return 0;
        }
        CopyBytes(request.code, sizeof request.code, code);
        const int r = byNumber ? m_link.ReadGoodsByNumber(request, deliver) : m_link.ReadGoodsByBarcode(request, deliver);
        // The first item that fails ends the job; no later items are read.
        if (TakeLinkError(r) != 1) return 0;
    }
    return 1;
}

int CSharpLogic::ReadAllDEPT(int, EcrDeptReadCallback) {
    Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // The 2 s pause follows the read whether it succeeded or not. The read's result is returned
    // only if the pause is not broken.
    const int r = TakeLinkError(m_link.ReadDepts([this](const SharpDeptRow& row) {
        EcrDeptRecord d = ToHostDept(row);
        SendDEPT(&d);
    }));
    if (!Pause(2.0)) return 0;
    return r;
}

// ---------------------------------------------------------------- programming

int SharpRunBatches(CLogicECR& logic, CSharpPort& port, EcrItemRecord* items, int count, const SharpBatchPlan& plan,
                    const std::function<SharpRoute(const EcrItemRecord&)>& route,
                    const std::function<int(const EcrItemRecord&, SharpRoute, SharpPluRow&)>& makeRow,
                    const std::function<int(const std::vector<SharpPluRow>&, SharpRoute)>& send) {
    // A null item array fails with -1, before event 9 and before any confirmation.
    if (!items) {
        logic.SetError(-1, PL("Niewłaściwe parametry zadania"));
        return 0;
    }
    if (count <= 0) count = 1;
    logic.Notify(ECR_EVENT_BULK, std::string(), 0, 0);
    // rows[k] is the row of items[items[k]]; the two vectors grow and clear together.
    struct Batch {
        SharpRoute route;
        std::vector<SharpPluRow> rows;
        std::vector<int> items;
        void Clear() {
            rows.clear();
            items.clear();
        }
    };
    Batch number{SharpRoute::Number, {}, {}};
    Batch barcode{SharpRoute::Barcode, {}, {}};
    int result = 1;
    bool event6 = false;
    bool invalid = false;
    int silent = 0;   // batches in a row that failed for want of an answer

    // Confirms every item held in a batch with the logic's current error.
    auto confirm = [&](const Batch& b) {
        for (int idx : b.items) logic.ConfirmPLU(&items[idx], logic.m_nError, logic.GetErrorMessage());
    };
    // 1 sent, 0 failed (its items confirmed), -7 broken off.
    auto sendBatch = [&](Batch& b, int i) -> int {
        const int r = send(b.rows, b.route);
        if (r != 1) {
            logic.TakeProtocolError(port);
            if (logic.m_nError == 0) logic.SetError(kSharpNoAnswer, logic.GetErrorText(kSharpNoAnswer));
        }
        if (r != 1 && logic.m_nError == -7) {
            // The register drops a transfer broken off before its last
            // block: every item announced in it is confirmed with -7.
            const size_t announced = std::min(b.items.size(), static_cast<size_t>(std::max(port.Announced(), 0)));
            for (size_t k = 0; k < announced; ++k)
                logic.ConfirmPLU(&items[b.items[k]], logic.m_nError, logic.GetErrorMessage());
            return -7;
        }
        if (r != 1) {
            // Event 6 is sent at most once per job, and not when the failing batch was sent at the
            // last item.
            if (!event6 && i != count - 1) {
                event6 = true;
                logic.Notify(ECR_EVENT_DEVICE_ERROR, logic.GetErrorMessage(), 0, logic.m_nError);
            }
            confirm(b);
            // Only failures the port counts as silence add to the run; any other failure, and any
            // success, resets it to 0.
            silent = port.IsSilence(logic.m_nError) ? silent + 1 : 0;
        } else {
            silent = 0;
        }
        // The batch is emptied even after a failure, because its items were confirmed just above.
        b.Clear();
        // The pause after a batch follows a failed one too; a break held
        // while a transfer was closed ends the slot after it.
        if ((plan.pause > 0 && !port.Pause(plan.pause)) || port.BreakPending()) {
            logic.SetError(-7, logic.GetErrorText(-7));
            return -7;
        }
        return r == 1 ? 1 : 0;
    };
    // A slot that ends at a failed batch drops the batches still held:
    // their items are confirmed with the code, unsent.
    auto stop = [&]() {
        confirm(number);
        confirm(barcode);
        return 0;
    };
    // Three silent batches: the rest is confirmed with that code, unsent.
    auto giveUp = [&](int from) {
        // Items up to the current one are already routed, so the held batches are confirmed first.
        // Every item from `from` on is then confirmed as well. With 10 items and giving up at item
        // 5, items 6 to 9 are confirmed unsent.
        stop();
        for (int k = from; k < count; ++k) logic.ConfirmPLU(&items[k], logic.m_nError, logic.GetErrorMessage());
        return 0;
    };

    for (int i = 0; i < count; ++i) {
        EcrItemRecord& it = items[i];
        const SharpRoute rt = route(it);
        // An invalid item is confirmed with kSharpBadNumber at once. A skipped item is neither
        // confirmed nor sent.
        if (rt == SharpRoute::Invalid) {
            logic.ConfirmPLU(&it, kSharpBadNumber, logic.GetErrorText(kSharpBadNumber));
            invalid = true;
        } else if (rt != SharpRoute::Skip) {
            SharpPluRow row;
            const int code = makeRow(it, rt, row);
            // makeRow returns 0 for an accepted row; any other code confirms the item and keeps it
            // out of every batch.
            if (code != 0) {
                logic.ConfirmPLU(&it, code, logic.GetErrorText(code));
            } else {
                Batch& b = rt == SharpRoute::Number ? number : barcode;
                b.rows.push_back(row);
                b.items.push_back(i);
            }
        }
        const bool last = i == count - 1;
        const size_t full = static_cast<size_t>(plan.size);
        bool numberFailed = false;
        // A batch goes out when it reaches the plan size or at the last item. With size 10 and 25
        // items, number batches are sent at items 9, 19 and 24.
        if (!number.rows.empty() && (number.rows.size() >= full || last)) {
            const int r = sendBatch(number, i);
            if (r == -7) return 0;
            result = r;
            numberFailed = r == 0;
            // Three failing batches in a row for want of an answer end the slot.
            if (silent >= 3) return giveUp(i + 1);
            if (r == 0 && plan.stopOnFailure) return stop();
        }
        if (!barcode.rows.empty() && (barcode.rows.size() >= full || last)) {
            // Applies only when the number batch failed in this same pass: the barcode batch is
            // then confirmed with that code and dropped unsent.
            if (plan.numberFirst && numberFailed) {
                confirm(barcode);   // dropped with the number batch's code
                barcode.Clear();
                continue;
            }
            const int r = sendBatch(barcode, i);
            if (r == -7) return 0;
            result = r;
            if (silent >= 3) return giveUp(i + 1);
            if (r == 0 && plan.stopOnFailure) return stop();
        }
    }
    // An invalid item fails the whole job after the batches, replacing the result of the last
    // batch.
    if (invalid && plan.invalidFails) {
        logic.SetError(kSharpBadNumber, logic.GetErrorText(kSharpBadNumber));
        return 0;
    }
    // The result of the last batch sent, or 1 when no batch was sent.
    return result;
}

int CSharpLogic::BatchRow(const EcrItemRecord& item, SharpRoute route, const SharpHeader& header, SharpPluRow& row) {
    const Keying keying = route == SharpRoute::Number ? Keying::ByNumber : Keying::ByBarcode;
    row = FromHostItem(item);
    // On the 457 and 495 a barcode-keyed row carries no goods number.
    if (keying == Keying::ByBarcode && SixOneForty()) row.number = 0;
    if (keying == Keying::ByBarcode && TrimmedCode(item).GetLength() > 13) return kSharpBadCode;   // never cut
    // The record is built only to check the row against the job's header, then discarded. m_nError
    // is cleared first so that a code from an earlier call is not taken for this one.
    CChrArr record;
    m_link.m_nError = 0;
    if (m_link.BuildGoodsRecord(header, row, keying, record)) return 0;
    return m_link.m_nError != 0 ? m_link.m_nError : kSharpNoAnswer;
}

namespace {

// With a number and no code, or with both and barcode_flag 0, the item goes by number. With a code
// and no number, or with both and a flag set, it goes by barcode. An item with neither is invalid;
// for example, number 5 with code 123 goes by number when the flag is 0 and by barcode when it is
// 1.
SharpRoute RouteByFlag220(const EcrItemRecord& it) {
    const bool code = !TrimmedCode(it).IsEmpty();
    if (it.number != 0 && (!code || it.barcode_flag == 0)) return SharpRoute::Number;
    if (code && (it.number == 0 || it.barcode_flag != 0)) return SharpRoute::Barcode;
    return SharpRoute::Invalid;
}

// An item with a code and attr4 0 goes by barcode. An item with a number and attr4 set is skipped.
// Everything else is invalid, for example an item with no code and attr4 0.
SharpRoute RouteBarcodeOnly(const EcrItemRecord& it) {
    if (!TrimmedCode(it).IsEmpty() && it.attr4 == 0) return SharpRoute::Barcode;
    if (it.number != 0 && it.attr4 != 0) return SharpRoute::Skip;
    return SharpRoute::Invalid;
}

// Every route except Number maps to the barcode keying.
Keying KeyingOf(SharpRoute route) { return route == SharpRoute::Number ? Keying::ByNumber : Keying::ByBarcode; }

}  // namespace

int CSharpLogic::PgmPLU(int, EcrItemRecord* items, int count, EcrItemProgramCallback, int kind) {
    SharpBatchPlan plan;
    std::function<SharpRoute(const EcrItemRecord&)> route;
    if (SixOneForty()) {
        // Batch size 20 on the 457 and 10 on the 495. These models keep going after a failed batch
        // and pause 2 s after each batch. The other models use the default plan: batches of 10,
        // stopping at the first failure, with no pause.
        plan.size = m_model == SharpModel::S457 ? 20 : 10;
        plan.numberFirst = true;
        plan.stopOnFailure = false;
        plan.pause = 2.0;
        route = RouteByFlag220;
    } else if (BarcodeOnly()) {
        route = RouteBarcodeOnly;
    } else {
        route = [](const EcrItemRecord& it) {
            // Without a number an item is invalid; with attr4 set it is skipped.
            if (it.number == 0) return SharpRoute::Invalid;
            return it.attr4 != 0 ? SharpRoute::Skip : SharpRoute::Number;
        };
    }
    // A nonzero kind checks rows against the prices header and sends prices only.
    const bool prices = kind != 0;
    return SharpRunBatches(
        *this, m_link, items, count, plan, route,
        [this, prices](const EcrItemRecord& it, SharpRoute r, SharpPluRow& row) {
            const Keying k = KeyingOf(r);
            return BatchRow(it, r, prices ? m_link.PricesHeader(k) : m_link.GoodsHeader(k, true), row);
        },
        [this, prices](const std::vector<SharpPluRow>& rows, SharpRoute r) {
            return m_link.SendGoods(rows.data(), static_cast<int>(rows.size()), KeyingOf(r), true, prices);
        });
}

int CSharpLogic::DelPLU(int, EcrItemRecord* items, int count, EcrItemProgramCallback) {
    SharpBatchPlan plan;
    std::function<SharpRoute(const EcrItemRecord&)> route;
    // The 457 and 495 delete with numberFirst but otherwise the default plan: batches of 10,
    // stopping at the first failure, with no pause.
    if (SixOneForty()) {
        plan.numberFirst = true;
        route = RouteByFlag220;
    } else if (m_model == SharpModel::S285) {
        route = [](const EcrItemRecord&) { return SharpRoute::Barcode; };
    } else if (m_model == SharpModel::S277PS) {
        route = RouteBarcodeOnly;
    } else {
        // On the remaining models every item needs a number, and any invalid item fails the job.
        plan.invalidFails = true;
        route = [](const EcrItemRecord& it) { return it.number != 0 ? SharpRoute::Number : SharpRoute::Invalid; };
    }
    // Only the 277 models pass an event text for each deleted item.
    const bool event = m_model == SharpModel::S277 || m_model == SharpModel::S277PS;
    return SharpRunBatches(
        *this, m_link, items, count, plan, route,
        [this](const EcrItemRecord& it, SharpRoute r, SharpPluRow& row) {
            return BatchRow(it, r, m_link.DeleteHeader(KeyingOf(r)), row);
        },
        [this, event](const std::vector<SharpPluRow>& rows, SharpRoute r) {
            return m_link.DeleteGoods(rows.data(), static_cast<int>(rows.size()), KeyingOf(r),
                                      event ? "PLU - %i" : nullptr);
        });
}

int CSharpLogic::PgmDEPT(int, EcrDeptRecord* depts, int count, EcrDeptProgramCallback) {
    ItemLoopOptions opt;
    // Each department is sent on its own. Event 6 is sent at the first failure.
    opt.event6OnFirstFailure = true;
    return ItemLoop<EcrDeptRecord>(
        depts, count,
        [](const EcrDeptRecord& d) { return "Nazwa - " + std::string(d.name, strnlen(d.name, sizeof d.name)); },
        [this](EcrDeptRecord& d, int) {
            const SharpDeptRow row = FromHostDept(d);
            return TakeLinkError(m_link.SendDepts(&row, 1));
        },
        opt);
}
