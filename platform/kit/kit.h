// Our own image and KeyValues kit: VTF reading, image conversion, block
// compression, resampling, TGA decoding and KeyValues text. Windows-free.
#pragma once

#include "platform/kit/image.h"
#include "platform/kit/keyvalues.h"
#include "platform/kit/vtf.h"
