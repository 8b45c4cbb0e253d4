// SPDX-License-Identifier: MIT
// The loader's turnaround (SLAU319 1.4: at least 1.2 ms between the
// loader's last character and the host's next one) is counted from the last
// time the host heard the loader. The frame layer notes it for what it
// reads itself; a layer above that reads the loader's answer with
// BlockingRead notes it here, so the next frame keeps the gap.
#pragma once

namespace vandrel::bsl {

// The loader was heard just now.
void heardLoader();

}  // namespace vandrel::bsl
