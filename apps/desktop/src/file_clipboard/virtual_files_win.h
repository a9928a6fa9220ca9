// The Windows side of the virtual files: the clipboard formats, the data object and the body of
// the OLE clipboard thread (the tests drive the object with an OLE client of their own).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <future>
#include <memory>

#include "file_clipboard/virtual_files.h"

namespace qb::file_clipboard {

struct ClipboardFormats {
  CLIPFORMAT descriptor = 0;  // "FileGroupDescriptorW"
  CLIPFORMAT contents = 0;    // "FileContents"
  CLIPFORMAT effect = 0;      // "Preferred DropEffect"
};
ClipboardFormats register_clipboard_formats();

// A new data object over the list and the source, with one reference for the caller.
IDataObject* new_virtual_files_data_object(DescriptorList list, std::shared_ptr<VirtualFiles> source);

// The thread "Quillbeam file clipboard": initialises OLE, puts a new data object on the clipboard,
// reports the result (an HRESULT) and serves OLE until the source closes; it then clears the
// clipboard only when it still holds its object.
void run_file_clipboard_thread(DescriptorList list, std::shared_ptr<VirtualFiles> source,
                               std::shared_ptr<std::promise<long>> start_report);

}  // namespace qb::file_clipboard
