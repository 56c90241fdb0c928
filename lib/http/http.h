// Text utilities for outgoing HTTP: the response header list, request method rules and the
// response status line.
#pragma once

#include "http_headers.h"
#include "http_method.h"
#include "http_response.h"
