#include "export/api_impl/conv_folder/install.h"

#include "export/api_impl/conv_folder/folder_conv_list_page_load.h"
#include "export/api_impl/core/folder_page_calls.h"

namespace pc::api_impl::conv_folder {

void Install() {
  core::FolderPageCalls calls;
  calls.pageLoad = &FolderConvListPageLoad;
  calls.pageAction = &FolderConvListPageAction;
  core::SetFolderPageCalls(std::move(calls));
}

}  // namespace pc::api_impl::conv_folder
