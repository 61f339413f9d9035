'use strict';
const showWallets = () => fetchAndRender('/api/wallets', 'wallet-list', renderWalletList);
showWallets();
onPageRefresh(showWallets);
