import { render } from 'preact';
import './theme/fonts.css';
import './theme/tokens.css';
import './theme/base.css';
import './theme/controls.css';
import './shell/shell.css';
import './widgets/widgets.css';
import './badge/badge.css';
import './pages/common.css';
import { installEventReceiver } from './bridge';
import { App } from './App';

// The core may deliver events as soon as a listen is acknowledged; the receiver must already exist.
installEventReceiver();

const root = document.getElementById('root');
if (root) render(<App />, root);
