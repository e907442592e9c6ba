import { Component } from 'react';

// Shows `fallback` in place of children whose rendering failed.
export default class Guard extends Component {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error) {
    console.error('the page failed:', error);
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
