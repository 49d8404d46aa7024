// MATLAB recordings (".mat"): the fields of the file's structures, each an N-by-2 matrix of a time
// column and a value column. The file is read by a helper process (see MatlabReader.h); nothing is
// made before it has answered.
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "DataStore.h"
#include "MatlabReader.h"
#include "RecordingLoad.h"

using namespace recording;

namespace {

// Rows whose value is finite and whose time does not run back behind the previous row's (taken or
// not; a NaN time fails) go to consecutive slots from slot 0.
void fill(DataBuffer& buffer, const MatlabField& field)
{
    const float* values = field.data.data();
    const uint64_t rows = field.rows;
    int taken = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        const float t = values[r];
        const float value = values[rows + r];
        if (!std::isfinite(value) || (r > 0 && !(t >= values[r - 1])))
            continue;
        buffer.setDataPointUnsafe(taken++, t, value, 0);
    }
    buffer.setTailUnsafe(taken);
    buffer.setSizeUnsafe(taken);
    buffer.updateLastDataPoint();
}

} // namespace

bool recording::readMatlab(Load& load)
{
    std::vector<MatlabField> fields;
    if (readMatlabRecording(load.path, &fields) != MatlabOutcome::Read)
        return false;
    std::unordered_set<std::string> accepted;
    for (const MatlabField& f : fields) {
        accepted.insert(f.name);
        DataBuffer* b;
        {
            std::lock_guard lock(load.store.getMutex());
            SimpleDataSignal* s = load.plainSignal(f.name);
            s->addDataBuffer(load.path, static_cast<int>(f.rows));
            s->setBufferHeadUnsafe(load.path, 0);
            s->setColor(load.path, s->chooseRightColor(f.name));
            s->setName(f.name);
            b = s->getDataBufferReference(load.path);
        }
        if (!b || b->getMaxSize() < static_cast<int>(f.rows))
            throw std::bad_alloc();
        fill(*b, f);
    }
    load.giveOthersEmptyBuffers(accepted);
    return true;
}
