#pragma once
// (filled in by the store work)
