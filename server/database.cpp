// The account database ServerData.Mdb, reached through 外部数据库1 alone.
#include "server/quelmont.h"

namespace quelmont {

using namespace rt;
using namespace server_window;

jet::ExternalDatabase 外部数据库1;

void open_account_database() {
    // relative: the file is looked for in the current directory, not the program's folder
    if (db_open_mdb(外部数据库1, "ServerData.Mdb", database_password))
        edit_append_text(ServerWindow, 信息显示框, "连接数据库完成...\r\n"_gbk);
    else
        edit_append_text(ServerWindow, 信息显示框, "连接数据库失败...\r\n"_gbk);
}

}  // namespace quelmont
