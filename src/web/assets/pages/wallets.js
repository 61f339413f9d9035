'use strict';
fetchAndRender('/api/wallets', 'wallet-list', renderWalletList);
