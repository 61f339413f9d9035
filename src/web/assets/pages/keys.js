'use strict';
fetchAndRender('/api/slks', 'slk-list', (c, d) => renderSlkList(c, d, true));
