// Jobs the simulator tests run on a device through the exports, their
// records going to the recording host (shared by the tests of this folder).
#pragma once

#include "fakes/recording_host.h"
#include "orvanta/ecr.h"

namespace orv::test {

inline int ReadVat(const EcrDeviceRecord* d) { return EcrReadVAT(d, &RecordingHost::OnVat); }
inline int ReadDepts(const EcrDeviceRecord* d) { return EcrReadAllDEPT(d, &RecordingHost::OnDeptRead); }
inline int ReadGoods(const EcrDeviceRecord* d) { return EcrReadAllPLU(d, &RecordingHost::OnItemRead); }

}  // namespace orv::test
