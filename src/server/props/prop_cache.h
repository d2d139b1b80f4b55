// The prop cache: the index and files of uploaded props.
#pragma once

// Opens or creates the index and loads it; 0, or an error number when memory runs out.
int PmLoadCache();
