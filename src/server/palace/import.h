// Import of a Palace server's settings and rooms on a first start.
#pragma once

// 0 when a Palace file was found and read, otherwise the error number of the last failed open.
int PlConvert();
