'use strict';
fetchAndRender('/api/address-book', 'contact-list', (c, d) => renderAddressBook(c, d, true));
