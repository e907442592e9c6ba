import { useEffect, useState } from 'react';
import { logoAddress } from './address.js';
import Icon from './Icon.jsx';
import { StartDrag, Quit, WindowMaximise, WindowMinimise, WindowUnmaximise } from './bridge.js';

const report = (what) => (error) => console.warn(`${what} failed:`, error);

// Maximised when the view fills the screen's available area exactly.
const fillsScreen = () => window.innerWidth === screen.availWidth && window.innerHeight === screen.availHeight;

export default function TitleBar({ app }) {
  const [maximised, setMaximised] = useState(false);
  const [logoFailed, setLogoFailed] = useState(false);

  useEffect(() => {
    const track = () => setMaximised(fillsScreen());
    window.addEventListener('resize', track);
    return () => window.removeEventListener('resize', track);
  }, []);

  const toggle = () => {
    if (maximised) WindowUnmaximise().catch(report('WindowUnmaximise'));
    else WindowMaximise().catch(report('WindowMaximise'));
    setMaximised(!maximised);
  };

  // A single press of the primary button moves the window; the second press
  // of a double click does not, so the double click can toggle.
  const press = (event) => {
    if (event.button !== 0 || event.detail !== 1) return;
    event.preventDefault();
    StartDrag().catch(report('StartDrag'));
  };

  const logo = logoAddress(app);
  return (
    <div className="titlebar">
      <div className="logo">{logo && !logoFailed && <img src={logo} alt="" onError={() => setLogoFailed(true)} />}</div>
      <div className="title" data-drag-region="" onMouseDown={press} onDoubleClick={toggle}>
        Tolvar
      </div>
      <div className="buttons">
        <button type="button" id="minimise" onClick={() => WindowMinimise().catch(report('WindowMinimise'))}>
          <Icon name="window-minimize" />
        </button>
        <button type="button" id="maximise" onClick={toggle}>
          <Icon name={maximised ? 'window-restore' : 'expand'} />
        </button>
        <button type="button" id="close" onClick={() => Quit().catch(report('Quit'))}>
          <Icon name="xmark" />
        </button>
      </div>
    </div>
  );
}
