// The readers and writers are templates in wire.h; this unit anchors the library.
#include "common/wire.h"

template class BasicReader<ByteOrder::Big>;
template class BasicReader<ByteOrder::Little>;
template class BasicWriter<ByteOrder::Big>;
template class BasicWriter<ByteOrder::Little>;
