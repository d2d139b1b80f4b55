// The picture names of an imported site. Clients show JPEG and PNG pictures: a name becomes
// its ".jpg" form, and a GIF is shown as the JPEG beside it in the media folder or else as a
// PNG, which the picture converter "./gif2png" makes from it when there is neither.
#pragma once

#include <string>
#include <vector>

// The stored name of a picture named `name` in a Palace script. Only a GIF with a plain file
// name ("/" nowhere, no "." first) in a usable media folder (plMediaFolderUsable) is converted:
// its path is added to *convert once, or without `convert` its converter is started at once
// (and not waited for).
std::string plPictRule(const std::string& name, std::vector<std::string>* convert = nullptr);

// Starts the converter for each GIF path, waiting for none.
void plConvertPictures(const std::vector<std::string>& gifPaths);

// Whether files may be written into the media folder gBasePath: it is set, is a folder, and is
// not the filesystem root.
bool plMediaFolderUsable();

// How the converter is started, with the path of the GIF. Tests put a recorder in its place;
// the default runs "./gif2png -O -t -r -s PATH" in a child process that inherits no
// descriptor of the server and reads and writes nothing of its standard streams.
using PlConverterFn = void (*)(const std::string& gifPath);
// Sets the starter (null restores the default); returns the one it replaces.
PlConverterFn PlSetConverter(PlConverterFn start);
