'use strict';
const showContacts = () => fetchAndRender('/api/address-book', 'contact-list', (c, d) => renderAddressBook(c, d, true));
showContacts();
onPageRefresh(showContacts);
