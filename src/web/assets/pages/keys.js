'use strict';
const showKeys = () => fetchAndRender('/api/slks', 'slk-list', (c, d) => renderSlkList(c, d, true));
showKeys();
onPageRefresh(showKeys);
