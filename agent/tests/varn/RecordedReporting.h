#pragma once
// Error reporting switched on for a test, with every event kept in memory instead of sent.

#include <memory>

#include "varn/RecordingTransport.h"
#include "varn/ReportingClient.h"

namespace varn_test {

// Turns reporting on with a transport that records into `store`; `varn::init`'s status.
inline int startRecordedReporting(const std::shared_ptr<varn::RecordedEvents>& store) {
    varn::setTransportFactory(varn::recordingTransportFactory(store));
    varn::Options options;
    options.dsn = "https://key@reports.test/1";
    return varn::init(options);
}

// Turns reporting off and puts the real transport back.
inline void stopRecordedReporting() {
    varn::close();
    varn::setTransportFactory({});
}

}  // namespace varn_test
