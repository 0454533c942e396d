#pragma once

#include "ui/forms/CustomHTTPFormModel.h"
#include "ui/forms/S3FormModel.h"
#include "ui/forms/SFTPFormModel.h"

namespace glimra {

// What the destination forms' "Test connection" runs, one per kind of destination.
struct ConnectionTests
{
    SFTPFormModel::ConnectionTest sftp;
    S3FormModel::ConnectionTest s3;
    CustomHTTPFormModel::ConnectionTest custom;
};

} // namespace glimra
