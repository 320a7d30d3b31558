// The links' messages (not found, in use, no permission) of a run with
// several devices: each goes to the report of the device whose thread said
// it, so that it carries the device's name and becomes its failure.
#pragma once
#include "cli/run_output.h"
#include "platform/message_sink.h"

// While alive, messages said on this thread go to `report`. The first
// scope of the process puts the routing sink in place.
class CDeviceMessageScope {
public:
    explicit CDeviceMessageScope(CDeviceReport& report);
    ~CDeviceMessageScope();
    CDeviceMessageScope(const CDeviceMessageScope&) = delete;
    CDeviceMessageScope& operator=(const CDeviceMessageScope&) = delete;

private:
    CDeviceReport* m_previous;
};
